// Times an ONNX encoder in ONNX Runtime (onnxruntime-node) and prints one JSON line.
//
//   node ort_encoder.mjs PACKAGE_DIR MODEL.onnx --threads N --runs N --frames F
//   node ort_encoder.mjs PACKAGE_DIR MODEL.onnx --threads N --frames F --input mel.f32 --output out.f32
//
// PACKAGE_DIR is the onnxruntime-node package folder. Timing: random features [1, 128, F], one
// untimed run first, then per run wall and processor seconds (processor time is the process's,
// all its threads). With --input, the raw float32 features are run once and the raw float32
// output written to --output.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";

const MEL_BINS = 128;

function options(args) {
    const values = { threads: 2, runs: 5, frames: 501 };
    for (let i = 2; i + 1 < args.length; i += 2)
        values[args[i].replace(/^--/, "")] = args[i + 1];
    return values;
}

// Standard normal features from a fixed seed (a small linear congruential generator and
// Box-Muller), so every run times the same input.
function randomFeatures(count) {
    let state = 1;
    const uniform = () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return (state + 1) / 4294967297;
    };
    const values = new Float32Array(count);
    for (let i = 0; i < count; ++i)
        values[i] = Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
    return values;
}

function processorSeconds() {
    const usage = process.cpuUsage();
    return (usage.user + usage.system) / 1e6;
}

async function main() {
    const [packageDir, modelPath, ...rest] = process.argv.slice(2);
    const settings = options(["", "", ...rest]);
    const ort = createRequire(import.meta.url)(packageDir);
    const openStart = performance.now();
    const session = await ort.InferenceSession.create(modelPath, {
        intraOpNumThreads: Number(settings.threads),
        interOpNumThreads: 1,
        executionMode: "sequential",
        graphOptimizationLevel: "all",
    });
    const opened = (performance.now() - openStart) / 1000;
    const frames = Number(settings.frames);
    const data = settings.input ? new Float32Array(readFileSync(settings.input).buffer.slice(0))
                                : randomFeatures(MEL_BINS * frames);
    const feeds = { [session.inputNames[0]]: new ort.Tensor("float32", data, [1, MEL_BINS, frames]) };

    if (settings.input) {
        const result = await session.run(feeds);
        const output = result[session.outputNames[0]];
        writeFileSync(settings.output, Buffer.from(output.data.buffer, output.data.byteOffset, output.data.byteLength));
        console.log(JSON.stringify({ dims: output.dims, opened }));
        return;
    }
    await session.run(feeds); // first run: allocations
    const seconds = [];
    const processor = [];
    for (let r = 0; r < Number(settings.runs); ++r) {
        const start = performance.now();
        const processorStart = processorSeconds();
        await session.run(feeds);
        seconds.push((performance.now() - start) / 1000);
        processor.push(processorSeconds() - processorStart);
    }
    console.log(JSON.stringify({ seconds, processor, opened }));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
