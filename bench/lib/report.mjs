// How every benchmark prints a figure: the measured value beside its anchor's, their ratio, how
// many rounds each had and the machine's load average while they ran.
import { loadavg } from 'node:os';
import { median } from './hosts.mjs';

const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(' ');

// `ours` and `anchor` are lists of per-round figures (lower is better unless `higherIsBetter`);
// an anchor that is a fixed goal is a number.
export function ratioLine(label, ours, anchor, { unit = 'ms', digits = 0, anchorName = 'anchor', higherIsBetter = false } = {}) {
  const goal = typeof anchor === 'number';
  const a = goal ? anchor : median(anchor);
  const o = median(ours);
  const ratio = higherIsBetter ? a / o : o / a;
  const rounds = goal ? `median of ${ours.length} rounds` : `medians of ${ours.length} and ${anchor.length} rounds`;
  console.log(`${label}: ${ratio.toFixed(2)}x ${anchorName} (${o.toFixed(digits)} ${unit} vs ${a.toFixed(digits)} ${unit}, ${rounds}, load ${load()})`);
  return ratio;
}

export function valueLine(label, values, { unit = 'ms', digits = 0 } = {}) {
  console.log(`  ${label}: ${median(values).toFixed(digits)} ${unit} (median of ${values.length} rounds)`);
}
