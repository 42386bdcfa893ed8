// The set that MAME takes from its ROM folder, as one ZIP file.

// Little-endian fields, each a [value, bytes] pair, then the name.
function record(fields, name) {
    const size = fields.reduce((sum, [, bytes]) => sum + bytes, 0);
    const out = new Uint8Array(size + name.length);
    const view = new DataView(out.buffer);
    let at = 0;
    for (const [value, bytes] of fields) {
        if (bytes === 2)
            view.setUint16(at, value, true);
        else
            view.setUint32(at, value, true);
        at += bytes;
    }
    out.set(Array.from(name, (c) => c.charCodeAt(0)), at);
    return out;
}

// The parts of the ZIP file of the images given, each with its name, bytes
// and CRC-32: the images under their own names at the root, stored as they
// are, with a fixed date and no extra field, so that its bytes depend on
// the images alone. The names are ASCII.
function zip(images) {
    const DATE = (1 << 5) | 1; // 1980-01-01, at 00:00
    const parts = [];
    const central = [];
    let offset = 0;
    for (const { name, bytes, crc } of images) {
        // Version 1.0, no flags, stored, time, date, CRC-32, sizes,
        // the name's length and no extra field.
        const common = [[10, 2], [0, 2], [0, 2], [0, 2], [DATE, 2], [crc, 4], [bytes.length, 4],
                        [bytes.length, 4], [name.length, 2], [0, 2]];
        const local = record([[0x04034b50, 4], ...common], name);
        // Made by version 1.0; no comment, disk 0, no attributes.
        central.push(record([[0x02014b50, 4], [10, 2], ...common, [0, 2], [0, 2], [0, 2], [0, 4], [offset, 4]],
                            name));
        parts.push(local, bytes);
        offset += local.length + bytes.length;
    }
    const size = central.reduce((sum, part) => sum + part.length, 0);
    const end = record([[0x06054b50, 4], [0, 2], [0, 2], [images.length, 2], [images.length, 2], [size, 4],
                        [offset, 4], [0, 2]], "");
    return [...parts, ...central, end];
}
