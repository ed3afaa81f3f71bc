// Runs the UI benchmarks in plain Node: `node bench/ui/run.mjs` from the repository root
// (after `cd ui && npm ci`). Vite's module runner compiles the TypeScript on the fly, so
// the measured code is exactly what the UI ships. Prints rates; never part of the tests.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..', '..', 'ui');
const requireFromUi = createRequire(join(uiDir, 'package.json'));
const vite = await import(pathToFileURL(requireFromUi.resolve('vite')).href);

for (const file of ['uiCore.bench.ts', 'nondirectional.bench.ts', 'oiAnalysis.bench.ts']) {
  const { module } = await vite.runnerImport(join(here, file), {
    root: uiDir,
    configFile: false,
    logLevel: 'warn',
  });
  await module.runBenchmarks();
}

const tick = await vite.runnerImport(join(here, 'tickDispatch.bench.ts'), { root: uiDir, configFile: false, logLevel: 'warn' });
tick.module.runTickDispatchBenchmark();

const automations = await vite.runnerImport(join(here, 'automations.bench.ts'), { root: uiDir, configFile: false, logLevel: 'warn' });
automations.module.runAutomationBenchmarks();

const payoff = await vite.runnerImport(join(here, 'payoff.bench.ts'), { root: uiDir, configFile: false, logLevel: 'warn' });
payoff.module.runPayoffBenchmark();

const charts = await vite.runnerImport(join(here, 'charts.bench.ts'), { root: uiDir, configFile: false, logLevel: 'warn' });
await charts.module.runChartBenchmarks();
