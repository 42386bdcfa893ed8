// The program, built by Emscripten as the factory romcutter(): compiled
// once, and run in a fresh instance for each choice of files, whose fresh
// folder holds only the dumps chosen.

// A fresh instance of the compiled module. Emscripten's loader would wait
// for ever where the instance cannot be made, so that ends the promise too.
function instance(module, settings) {
    return new Promise((resolve, reject) => {
        const instantiateWasm = (imports, receive) => {
            WebAssembly.instantiate(module, imports)
                .then((made) => receive(made, module))
                .catch(reject);
            return {};
        };
        romcutter({ ...settings, instantiateWasm }).then(resolve, reject);
    });
}

// The program's jobs, as it tells them, and its dumps: each with the
// number of its bytes that the cuts can read, from its start up to the
// last offset of the cuts that read it.
function jobsOf(program) {
    const jobs = [];
    for (let i = 0; i < program._romcutter_job_count(); ++i) {
        jobs.push({
            source: program.UTF8ToString(program._romcutter_job_source(i)),
            output: program.UTF8ToString(program._romcutter_job_output(i)),
            last: program._romcutter_job_last(i),
        });
    }
    const dumps = [];
    for (const job of jobs) {
        const dump = dumps.find((d) => d.name === job.source);
        if (dump)
            dump.reads = Math.max(dump.reads, job.last + 1);
        else
            dumps.push({ name: job.source, reads: job.last + 1 });
    }
    return { jobs, dumps };
}

// Compiles the program, once, and asks a first instance for its jobs: the
// module, the jobs and the dumps, which every run takes. A browser that
// cannot compile it, or has no WebAssembly, rejects the promise.
async function start(bytes) {
    const module = await WebAssembly.compile(bytes);
    return { module, ...jobsOf(await instance(module, {})) };
}

// One run, in a fresh instance whose folder holds the contents given, each
// a dump's name and bytes; print takes each line that it prints. Whether
// it completed every cut, and the images of those that it completed: it
// stops at the first cut that fails, which may have left its image
// partial.
async function cut(program, contents, print) {
    const running = await instance(program.module, { print, printErr: print });
    for (const [name, bytes] of contents)
        running.FS.writeFile(name, bytes);
    const done = running._romcutter_run();
    const images = program.jobs.slice(0, done)
        .map((job) => ({ name: job.output, bytes: running.FS.readFile(job.output) }));
    return { complete: done === program.jobs.length, images };
}

// The engine's words for an error. An abort of Emscripten's is
// "Aborted(what)", then its advice to whoever built the program, which
// is none of the user's business.
function why(error) {
    const text = String(error && error.message ? error.message : error);
    const words = text.replace(/\.? *Build with -s ?ASSERTIONS\b.*$/s, "");
    const aborted = /^Aborted\((.*)\)$/s.exec(words);
    return aborted ? aborted[1] : words;
}
