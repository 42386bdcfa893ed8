// The checksums shown under each image: the CRC-32, by which MAME finds a
// ROM, and the SHA-1.

const crcTable = Array.from({ length: 256 }, (_, n) => {
    for (let k = 0; k < 8; ++k)
        n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
    return n >>> 0;
});

function crc32(bytes) {
    let crc = 0xffffffff;
    for (const byte of bytes)
        crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
}

const hex = (crc) => crc.toString(16).padStart(8, "0");

// Browsers give SHA-1 only to a page from disk, over HTTPS or from this
// computer; elsewhere it is null, and the CRC-32 stands alone.
async function sha1(bytes) {
    if (!globalThis.crypto || !crypto.subtle)
        return null;
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}
