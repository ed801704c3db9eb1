// What bench/endurance.mjs prints and leaves behind: a row per sample, the growth from the
// baseline minute to the end with whatever grows flagged, the samples as JSON and CSV, and a
// plot (PNG, drawn by gnuplot when it is installed).
//
// Memory is given as PSS, which the goal is set in, beside it as USS (the pages no other process
// maps) and, in the growth table, as anonymous memory. PSS splits a shared library's pages among
// every process on the machine that maps it, so it moves when other programs start or end. USS
// moves with them too, less: a library's page is private only while no other process maps it
// (a second copy of the program running beside the benchmark turns most of them shared).
// Anonymous memory (heaps, buffers, stacks) is what the processes allocated themselves, and no
// other program changes it.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const PSS_GOAL_PERCENT = 5;
const ORDER = ['ui', 'web_chat', 'web_popup', 'web_computer', 'web_popup+computer', 'web', 'network', 'agent'];

const mib = (kb) => kb / 1024;
const fixed = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const signed = (x, digits = 1) => (Number.isFinite(x) ? `${x >= 0 ? '+' : ''}${x.toFixed(digits)}` : '-');

/** Every process name in the samples, the usual ones first. */
export function namesIn(samples) {
  const all = new Set(samples.flatMap((s) => s.procs.map((p) => p.name)));
  const rank = (name) => {
    const base = name.replace(/#\d+$/, '');
    const i = ORDER.indexOf(base);
    return i < 0 ? ORDER.length : i;
  };
  return [...all].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

const byName = (sample, name) => sample.procs.find((p) => p.name === name);
// The whole tree's sum of one figure of every process (kB, or a count).
export const totalKb = (sample, key = 'pssKb') => sample.procs.reduce((sum, p) => sum + p[key], 0);

/** The minute the growth is measured from: 5, or the first sixth of a shorter run (at least 1; 0 in a run of 1 minute). */
export const baseMinute = (minutes) => Math.min(minutes - 1, 5, Math.max(1, Math.round(minutes / 6)));

/** One line of the table printed as the samples come in. */
export function sampleLine(sample, names) {
  const cells = names.map((name) => {
    const p = byName(sample, name);
    return `${name} ${p ? `${fixed(mib(p.pssKb))}/${fixed(mib(p.ussKb))}/${fixed(mib(p.anonKb))}M ${p.fds}fd ${p.threads}th` : '-'}`;
  });
  const steps = `${sample.steps.ok} ok${sample.steps.failed ? `, ${sample.steps.failed} FAILED` : ''}`;
  return `min ${String(sample.minute).padStart(3)}  PSS/USS/anon ${fixed(mib(totalKb(sample))).padStart(6)}/${fixed(mib(totalKb(sample, 'ussKb')))}/${fixed(mib(totalKb(sample, 'anonKb')))} MiB | `
    + `${cells.join(' | ')} | steps ${steps}`;
}

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const sxx = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  return sxx ? sxy / sxx : NaN;
}

const median = (xs) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The demo agent's memory saws up and down by several MiB between its replies, so two single
// samples can show growth that is not there (or hide some): each end of the growth is the median
// of a window of samples.
export const WINDOW = 5;

/**
 * The two windows the growth is measured between: the samples of minutes base..base+4 and the
 * last five samples after them (fewer in a short run; the last sample at the least).
 */
export function growthWindows(samples, minutes) {
  const first = baseMinute(minutes);
  let base = samples.filter((s) => s.minute >= first && s.minute < first + WINDOW);
  if (!base.length) base = samples.slice(Math.min(1, samples.length - 1), Math.min(1, samples.length - 1) + 1);
  const afterBase = samples.filter((s) => s.minute > base[base.length - 1].minute);
  const end = afterBase.slice(-WINDOW);
  return { base, end };
}

const isAgent = (name) => name.replace(/#\d+$/, '') === 'agent';

/**
 * The growth from the baseline window to the end window. Answers { lines (to print), flags (what
 * grows or is left over), figures (for the JSON) }.
 */
export function growthReport(samples, minutes, leftovers) {
  const lines = [];
  const flags = [];
  if (!samples.length) return { lines: ['too few samples for a growth figure'], flags: ['too few samples'], figures: {} };
  const { base: baseWindow, end: endWindow } = growthWindows(samples, minutes);
  if (!endWindow.length) return { lines: ['too few samples for a growth figure'], flags: ['too few samples'], figures: {} };
  const base = baseWindow[0];
  const end = samples[samples.length - 1];
  const later = samples.filter((s) => s.minute >= base.minute);
  const names = namesIn(samples);
  const span = (w) => (w.length > 1 ? `${w[0].minute}-${w[w.length - 1].minute}` : `${w[0].minute}`);
  const baseSpan = span(baseWindow);
  const endSpan = span(endWindow);
  const figures = { baseMinutes: baseWindow.map((s) => s.minute), endMinutes: endWindow.map((s) => s.minute), processes: {} };

  // The tree's sum of one figure, over the processes `which` keeps.
  const sumOf = (sample, key, which) => sample.procs.filter((p) => which(p.name)).reduce((sum, p) => sum + p[key], 0);
  const whole = (key, which = () => true) => {
    const a = mib(median(baseWindow.map((s) => sumOf(s, key, which))));
    const b = mib(median(endWindow.map((s) => sumOf(s, key, which))));
    return { baseMib: a, endMib: b, growthMib: b - a, growthPercent: ((b - a) / a) * 100,
      slopeMibPerHour: slope(later.map((s) => [s.minute / 60, mib(sumOf(s, key, which))])) };
  };
  const pss = whole('pssKb');
  const uss = whole('ussKb');
  const anon = whole('anonKb');
  const noAgent = { pss: whole('pssKb', (n) => !isAgent(n)), uss: whole('ussKb', (n) => !isAgent(n)), anon: whole('anonKb', (n) => !isAgent(n)) };
  figures.total = { pss, uss, anon, fds: [totalKb(base, 'fds'), totalKb(end, 'fds')], threads: [totalKb(base, 'threads'), totalKb(end, 'threads')] };
  figures.withoutAgent = noAgent;

  lines.push(`growth from the median of minutes ${baseSpan} to the median of minutes ${endSpan} (MiB; descriptors and threads from minute ${base.minute} to ${end.minute}, with the lowest and highest seen from minute ${base.minute} on):`);
  const header = ['process', `PSS ${baseSpan}`, endSpan, 'change', '%', `USS ${baseSpan}`, endSpan, 'change', 'anon change', 'descriptors', 'threads'];
  const treeRow = (label, f) => [label, fixed(f.pss.baseMib), fixed(f.pss.endMib), signed(f.pss.growthMib), signed(f.pss.growthPercent),
    fixed(f.uss.baseMib), fixed(f.uss.endMib), signed(f.uss.growthMib), signed(f.anon.growthMib)];
  const rows = [
    [...treeRow('whole tree', { pss, uss, anon }), `${totalKb(base, 'fds')} -> ${totalKb(end, 'fds')}`, `${totalKb(base, 'threads')} -> ${totalKb(end, 'threads')}`],
    [...treeRow('without agent', noAgent), '', ''],
  ];
  for (const name of names) {
    const inBase = baseWindow.map((s) => byName(s, name)).filter(Boolean);
    const inEnd = endWindow.map((s) => byName(s, name)).filter(Boolean);
    const a = byName(base, name) ?? inBase[0];
    const b = byName(end, name);
    const series = later.map((s) => byName(s, name)).filter(Boolean);
    const range = (key) => (series.length ? ` [${Math.min(...series.map((p) => p[key]))}..${Math.max(...series.map((p) => p[key]))}]` : '');
    const med = (ps, key) => mib(median(ps.map((p) => p[key])));
    if (!inBase.length || !inEnd.length) {
      // A process that came and went between the windows (or ran only in one of them) has no growth.
      const seen = samples.filter((s) => byName(s, name)).map((s) => s.minute);
      const what = !inBase.length && !inEnd.length ? 'came and went' : inBase.length ? 'gone' : 'new';
      rows.push([name, inBase.length ? fixed(med(inBase, 'pssKb')) : '-', inEnd.length ? fixed(med(inEnd, 'pssKb')) : '-', what, '',
        inBase.length ? fixed(med(inBase, 'ussKb')) : '-', inEnd.length ? fixed(med(inEnd, 'ussKb')) : '-', '', '',
        `${a?.fds ?? '-'} -> ${b?.fds ?? '-'}`, `${a?.threads ?? '-'} -> ${b?.threads ?? '-'}`]);
      if (b && !inBase.length) flags.push(`${name} (pid ${b.pid}) appeared after minute ${base.minute} and still runs at the end`);
      else if (!b && inBase.length) flags.push(`${name} (pid ${inBase[0].pid}) ran at minute ${base.minute} and is gone at the end`);
      figures.processes[name] = { cameAndWent: !inBase.length && !inEnd.length, minutesSeen: seen, base: a ?? null, end: b ?? null };
      continue;
    }
    const growth = (key) => med(inEnd, key) - med(inBase, key);
    const d = growth('pssKb');
    rows.push([name, fixed(med(inBase, 'pssKb')), fixed(med(inEnd, 'pssKb')), signed(d), signed((d / med(inBase, 'pssKb')) * 100),
      fixed(med(inBase, 'ussKb')), fixed(med(inEnd, 'ussKb')), signed(growth('ussKb')), signed(growth('anonKb')),
      b ? `${a.fds} -> ${b.fds}${range('fds')}` : '', b ? `${a.threads} -> ${b.threads}${range('threads')}` : '']);
    // A count that moves up and down with the work (threads of a web process do) is not growth:
    // flagged is an end above everything the process showed up to the baseline.
    const early = samples.filter((s) => s.minute <= base.minute).map((s) => byName(s, name)).filter(Boolean);
    for (const [key, what] of [['fds', 'descriptors'], ['threads', 'threads']]) {
      if (!b || !early.length) continue;
      const before = Math.max(...early.map((p) => p[key]));
      if (b[key] > before) flags.push(`${what} of ${name} rose: ${a[key]} at minute ${base.minute}, ${b[key]} at the end (at most ${before} up to minute ${base.minute})`);
    }
    figures.processes[name] = { base: a, end: b ?? null, pssGrowthMib: d, ussGrowthMib: growth('ussKb'), anonGrowthMib: growth('anonKb') };
  }
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 || i >= 9 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  lines.push(`  ${line(header).trimEnd()}`, ...rows.map((r) => `  ${line(r).trimEnd()}`));
  const headline = (label, f) => `  ${label}: PSS ${signed(f.pss.growthMib)} MiB, ${signed(f.pss.growthPercent)} %; `
    + `USS ${signed(f.uss.growthMib)} MiB, ${signed(f.uss.growthPercent)} %; anonymous ${signed(f.anon.growthMib)} MiB, ${signed(f.anon.growthPercent)} %; `
    + `trend over minutes ${base.minute}..${end.minute} (least squares): PSS ${signed(f.pss.slopeMibPerHour)}, USS ${signed(f.uss.slopeMibPerHour)}, `
    + `anonymous ${signed(f.anon.slopeMibPerHour)} MiB per hour`;
  lines.push(`${headline('whole tree', { pss, uss, anon })} [goal: PSS <= ${PSS_GOAL_PERCENT} %]`);
  lines.push(headline('without the stand-in agent', noAgent));
  if (pss.growthPercent > PSS_GOAL_PERCENT) {
    flags.unshift(`whole tree's PSS grew ${fixed(pss.growthPercent)} % (${signed(pss.growthMib)} MiB), over the goal of ${PSS_GOAL_PERCENT} %; `
      + `its USS ${fixed(uss.growthPercent)} % (${signed(uss.growthMib)} MiB)`);
  }

  if (leftovers.length) {
    for (const p of leftovers) flags.push(`left over after quitting: pid ${p.pid} (${p.name}, ${p.comm}) ${p.cmdline}`);
  }
  return { lines, flags, figures };
}

/** The samples as CSV: a row per sample, the whole tree's figures, then each process's. */
export function samplesCsv(samples) {
  const names = namesIn(samples);
  const header = ['minute', 'seconds', 'total_pss_mib', 'total_uss_mib', 'total_fds', 'total_threads',
    ...names.flatMap((n) => [`${n}_pss_mib`, `${n}_uss_mib`, `${n}_fds`, `${n}_threads`]),
    'total_anon_mib', ...names.map((n) => `${n}_anon_mib`)];
  const rows = samples.map((s) => [s.minute, fixed(s.seconds, 1), fixed(mib(totalKb(s)), 2), fixed(mib(totalKb(s, 'ussKb')), 2),
    totalKb(s, 'fds'), totalKb(s, 'threads'),
    ...names.flatMap((n) => {
      const p = byName(s, n);
      return p ? [fixed(mib(p.pssKb), 2), fixed(mib(p.ussKb), 2), p.fds, p.threads] : ['', '', '', ''];
    }),
    fixed(mib(totalKb(s, 'anonKb')), 2),
    ...names.map((n) => {
      const p = byName(s, n);
      return p ? fixed(mib(p.anonKb), 2) : '';
    })]);
  return { names, header, text: [header, ...rows].map((r) => r.join(',')).join('\n') + '\n' };
}

/**
 * Writes samples.csv and plot.gp into `dir` and draws plot.png with gnuplot. Answers the PNG's
 * path, or null (and why) when gnuplot is missing or fails.
 */
export function writePlot(dir, samples, minutes, title) {
  const { names, header, text } = samplesCsv(samples);
  const csv = join(dir, 'samples.csv');
  writeFileSync(csv, text);
  const png = join(dir, 'plot.png');
  // gnuplot counts columns from 1.
  const col = (name, what) => header.indexOf(`${name}_${what}`) + 1;
  const colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#7f7f7f', '#17becf', '#bcbd22'];
  const colour = (i) => colours[i % colours.length];
  const base = baseMinute(minutes);
  const quote = (s) => `"${String(s).replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"`;
  const memory = names.flatMap((n, i) => [
    `${i === 0 ? quote(csv) : "''"} using 1:${col(n, 'pss_mib')} with linespoints lw 2 pt 7 ps 0.5 lc rgb ${quote(colour(i))} title ${quote(`${n} PSS`)}`,
    `'' using 1:${col(n, 'uss_mib')} with linespoints lw 2 dt 2 pt 6 ps 0.5 lc rgb ${quote(colour(i))} title ${quote(`${n} USS`)}`,
  ]);
  const counts = names.flatMap((n, i) => [
    `${i === 0 ? quote(csv) : "''"} using 1:${col(n, 'fds')} with linespoints lw 2 pt 7 ps 0.5 lc rgb ${quote(colour(i))} title ${quote(`${n} descriptors`)}`,
    `'' using 1:${col(n, 'threads')} with linespoints lw 2 dt 2 pt 6 ps 0.5 lc rgb ${quote(colour(i))} title ${quote(`${n} threads`)}`,
  ]);
  // The whole tree alone, on a scale of its own, so that a few per cent show.
  const script = `set terminal pngcairo noenhanced size 1400,1300 font "DejaVu Sans,10"
set output ${quote(png)}
set datafile separator ","
set key outside right top
set lmargin at screen 0.06
set rmargin at screen 0.76
set grid
set xrange [0:${minutes}]
set arrow 1 from ${base}, graph 0 to ${base}, graph 1 nohead dt 3 lc rgb "gray40"
set multiplot layout 3,1 title ${quote(title)}
set title "the whole tree's memory (MiB): proportional (PSS), unique (USS) and anonymous; dotted line: minute ${base}, the growth's baseline"
set ylabel "MiB"
plot ${quote(csv)} using 1:3 with linespoints lw 3 pt 7 ps 0.6 lc rgb "black" title "whole tree PSS", \\
     '' using 1:4 with linespoints lw 3 dt 2 pt 6 ps 0.6 lc rgb "gray30" title "whole tree USS", \\
     '' using 1:${col('total', 'anon_mib')} with linespoints lw 3 dt 3 pt 4 ps 0.6 lc rgb "gray55" title "whole tree anonymous"
set title "memory per process (MiB): PSS solid, USS dashed"
set yrange [0:*]
plot ${memory.join(', \\\n     ')}
set title "open descriptors (solid) and threads (dashed) per process"
set ylabel "count"
set xlabel "minute"
plot ${counts.join(', \\\n     ')}
unset multiplot
`;
  const gp = join(dir, 'plot.gp');
  writeFileSync(gp, script);
  try {
    execFileSync('gnuplot', [gp], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
    return { png };
  } catch (err) {
    return { png: null, why: err.code === 'ENOENT' ? 'gnuplot is not installed' : `gnuplot failed: ${String(err.stderr || err.message).trim()}` };
  }
}

/** The samples of a run's samples.csv (older runs kept no samples.json): names, PSS, USS, anonymous memory, descriptors, threads. */
export function samplesFromCsv(text) {
  const [head, ...rows] = text.trim().split('\n').map((l) => l.split(','));
  const names = [...new Set(head.filter((h) => h.endsWith('_pss_mib') && h !== 'total_pss_mib').map((h) => h.slice(0, -'_pss_mib'.length)))];
  const at = (row, col) => row[head.indexOf(col)];
  const kb = (v) => Math.round(Number(v) * 1024);
  return rows.map((row) => ({
    minute: Number(at(row, 'minute')),
    seconds: Number(at(row, 'seconds')),
    steps: { ok: 0, failed: 0 },
    procs: names.filter((n) => at(row, `${n}_pss_mib`) !== '').map((n) => ({
      name: n, pid: '?', pssKb: kb(at(row, `${n}_pss_mib`)), ussKb: kb(at(row, `${n}_uss_mib`)),
      anonKb: kb(at(row, `${n}_anon_mib`) ?? 0), fds: Number(at(row, `${n}_fds`)), threads: Number(at(row, `${n}_threads`)),
    })),
  }));
}

// `node bench/endurance-report.mjs DIR`: the growth report again from a run's saved samples.
if (import.meta.url === `file://${process.argv[1]}`) {
  const { existsSync, readFileSync } = await import('node:fs');
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node bench/endurance-report.mjs RESULT_DIR (holding samples.json or samples.csv)');
    process.exit(64);
  }
  const json = join(dir, 'samples.json');
  const samples = existsSync(json) ? JSON.parse(readFileSync(json, 'utf8')).samples : samplesFromCsv(readFileSync(join(dir, 'samples.csv'), 'utf8'));
  const minutes = samples[samples.length - 1].minute;
  const { lines, flags } = growthReport(samples, minutes, []);
  console.log(lines.join('\n'));
  console.log(flags.length ? `FLAGGED:\n${flags.map((f) => `  - ${f}`).join('\n')}` : 'nothing flagged');
}
