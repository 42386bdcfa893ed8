// Which of the files chosen stand for which of the program's dumps.

// Windows and macOS match names without regard to case; only ASCII
// letters are folded, so that no other letter stands for one of them.
const fold = (name) => name.replace(/[a-z]/g, (c) => c.toUpperCase());

// Each dump, in the program's order, with the files chosen whose names
// are its name: none, one, or more, which a run refuses.
function match(files, dumps) {
    return dumps.map((dump) => ({ dump, files: files.filter((file) => fold(file.name) === dump.name) }));
}
