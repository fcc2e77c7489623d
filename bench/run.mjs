// `make bench`: runs every benchmark and prints its figures. Nothing here passes or fails on speed.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const build = process.env.BUILD || join(root, 'build');

function run(title, cmd, args, opts = {}) {
  console.log(`\n== ${title}`);
  const r = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, ...opts });
  if (r.status !== 0) console.log(`(${title} did not finish: status ${r.status})`);
}

const filesBench = join(build, 'bin', 'vlm_files_bench');
if (existsSync(filesBench)) run('read_file: GBK and UTF-8 beside iconv', filesBench, ['100']);

for (const f of readdirSync(join(root, 'bench'))
  .filter((f) => f.endsWith('_bench.mjs'))
  .sort())
  run(f.replace(/_bench\.mjs$/, ''), process.execPath, [join(root, 'bench', f)]);
