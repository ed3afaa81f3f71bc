// Runs the crossover engine benchmarks in plain Node: `node bench/ui/crossover.mjs` from the
// repository root (after `cd ui && npm ci`). Prints rates; never part of the tests.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..', '..', 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));
const vite = await import(pathToFileURL(requireFromUi.resolve('vite')).href);

const { module } = await vite.runnerImport(join(here, 'crossover.bench.ts'), { root: uiDir, configFile: false, logLevel: 'warn' });
await module.runBenchmarks();
