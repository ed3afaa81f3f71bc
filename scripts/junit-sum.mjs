// Sums JUnit reports into the closing line "N passed, N failed[, N skipped]".
// A report that is missing counts as one failure: a runner that crashed before
// writing it must not turn the run green.
import { readFileSync, existsSync } from 'node:fs';
import { basename } from 'node:path';

let passed = 0;
let failed = 0;
let skipped = 0;

for (const file of process.argv.slice(2)) {
  if (!existsSync(file)) {
    console.log(`${basename(file)}: no report written (counted as 1 failed)`);
    failed += 1;
    continue;
  }
  const xml = readFileSync(file, 'utf8');
  let filePassed = 0;
  let fileFailed = 0;
  let fileSkipped = 0;
  // Self-closing <testcase .../> and <testcase ...>...</testcase> both occur.
  const caseRe = /<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g;
  for (const match of xml.matchAll(caseRe)) {
    const attrs = match[1];
    const body = match[3] ?? '';
    if (/<(failure|error)\b/.test(body)) fileFailed += 1;
    else if (/<skipped\b/.test(body) || /status="(notrun|disabled|skipped)"/.test(attrs)) fileSkipped += 1;
    else filePassed += 1;
  }
  console.log(`${basename(file)}: ${filePassed} passed, ${fileFailed} failed, ${fileSkipped} skipped`);
  passed += filePassed;
  failed += fileFailed;
  skipped += fileSkipped;
}

console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);
