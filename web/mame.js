// What MAME knows the images as. table holds its sets of the machines of
// its FM-7 driver: each set's name, the machine's, and its ROMs with their
// sizes and CRC-32s.

// An image with its checksums and the ROMs of MAME's sets that it is, as
// MAME finds them in a ZIP file: by size and CRC-32, whatever the name.
async function describe(name, bytes, table) {
    const crc = crc32(bytes);
    const matches = [];
    for (const [setName, machine] of Object.entries(table)) {
        for (const rom of machine.roms) {
            if (rom.size === bytes.length && parseInt(rom.crc, 16) === crc)
                matches.push({ set: setName, rom: rom.name });
        }
    }
    return { name, bytes, crc, sha1: await sha1(bytes), matches };
}

// The name of the set that MAME takes the images as, each ROM that it
// needs being among them; undefined where there is none.
function setOf(images, table) {
    const among = (setName, rom) =>
        images.some((image) => image.matches.some((m) => m.set === setName && m.rom === rom));
    return Object.keys(table).find((setName) =>
        table[setName].roms.every((rom) => rom.optional || among(setName, rom.name)));
}
