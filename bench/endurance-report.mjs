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

/**
 * The growth from the baseline sample to the last one. Answers { lines (to print), flags (what
 * grows or is left over), figures (for the JSON) }.
 */
export function growthReport(samples, minutes, leftovers) {
  const lines = [];
  const flags = [];
  const wanted = baseMinute(minutes);
  const base = samples.find((s) => s.minute === wanted) ?? samples[Math.min(1, samples.length - 1)];
  const end = samples[samples.length - 1];
  if (!base || !end || base === end) return { lines: ['too few samples for a growth figure'], flags: ['too few samples'], figures: {} };
  const later = samples.filter((s) => s.minute >= base.minute);
  const names = namesIn(samples);
  const figures = { baseMinute: base.minute, endMinute: end.minute, processes: {} };

  const whole = (key) => {
    const a = mib(totalKb(base, key));
    const b = mib(totalKb(end, key));
    return { baseMib: a, endMib: b, growthMib: b - a, growthPercent: ((b - a) / a) * 100,
      slopeMibPerHour: slope(later.map((s) => [s.minute / 60, mib(totalKb(s, key))])) };
  };
  const pss = whole('pssKb');
  const uss = whole('ussKb');
  const anon = whole('anonKb');
  figures.total = { pss, uss, anon, fds: [totalKb(base, 'fds'), totalKb(end, 'fds')], threads: [totalKb(base, 'threads'), totalKb(end, 'threads')] };

  lines.push(`growth from minute ${base.minute} to minute ${end.minute} (MiB; descriptors and threads with the lowest and highest seen from minute ${base.minute} on):`);
  const header = ['process', `PSS min ${base.minute}`, `min ${end.minute}`, 'change', '%', `USS min ${base.minute}`, `min ${end.minute}`, 'change', 'anon change', 'descriptors', 'threads'];
  const rows = [[
    'whole tree', fixed(pss.baseMib), fixed(pss.endMib), signed(pss.growthMib), signed(pss.growthPercent),
    fixed(uss.baseMib), fixed(uss.endMib), signed(uss.growthMib), signed(anon.growthMib),
    `${totalKb(base, 'fds')} -> ${totalKb(end, 'fds')}`, `${totalKb(base, 'threads')} -> ${totalKb(end, 'threads')}`,
  ]];
  for (const name of names) {
    const a = byName(base, name);
    const b = byName(end, name);
    const series = later.map((s) => byName(s, name)).filter(Boolean);
    const range = (key) => (series.length ? ` [${Math.min(...series.map((p) => p[key]))}..${Math.max(...series.map((p) => p[key]))}]` : '');
    if (!a || !b) {
      rows.push([name, a ? fixed(mib(a.pssKb)) : '-', b ? fixed(mib(b.pssKb)) : '-', a ? 'gone' : 'new', '',
        a ? fixed(mib(a.ussKb)) : '-', b ? fixed(mib(b.ussKb)) : '-', '', '',
        `${a?.fds ?? '-'} -> ${b?.fds ?? '-'}`, `${a?.threads ?? '-'} -> ${b?.threads ?? '-'}`]);
      if (b) flags.push(`${name} (pid ${b.pid}) appeared after minute ${base.minute} and still runs at the end`);
      else flags.push(`${name} (pid ${a.pid}) ran at minute ${base.minute} and is gone at the end`);
      figures.processes[name] = { base: a ?? null, end: b ?? null };
      continue;
    }
    const d = mib(b.pssKb - a.pssKb);
    rows.push([name, fixed(mib(a.pssKb)), fixed(mib(b.pssKb)), signed(d), signed((d / mib(a.pssKb)) * 100),
      fixed(mib(a.ussKb)), fixed(mib(b.ussKb)), signed(mib(b.ussKb - a.ussKb)), signed(mib(b.anonKb - a.anonKb)),
      `${a.fds} -> ${b.fds}${range('fds')}`, `${a.threads} -> ${b.threads}${range('threads')}`]);
    // A count that moves up and down with the work (threads of a web process do) is not growth:
    // flagged is an end above everything the process showed up to the baseline.
    const early = samples.filter((s) => s.minute <= base.minute).map((s) => byName(s, name)).filter(Boolean);
    for (const [key, what] of [['fds', 'descriptors'], ['threads', 'threads']]) {
      const before = Math.max(...early.map((p) => p[key]));
      if (b[key] > before) flags.push(`${what} of ${name} rose: ${a[key]} at minute ${base.minute}, ${b[key]} at the end (at most ${before} up to minute ${base.minute})`);
    }
    figures.processes[name] = { base: a, end: b, pssGrowthMib: d, ussGrowthMib: mib(b.ussKb - a.ussKb), anonGrowthMib: mib(b.anonKb - a.anonKb) };
  }
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 || i >= 9 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  lines.push(`  ${line(header)}`, ...rows.map((r) => `  ${line(r)}`));
  lines.push(`  whole tree's PSS: ${signed(pss.growthMib)} MiB, ${signed(pss.growthPercent)} % [goal <= ${PSS_GOAL_PERCENT} %]; `
    + `USS ${signed(uss.growthMib)} MiB, ${signed(uss.growthPercent)} %; anonymous ${signed(anon.growthMib)} MiB, ${signed(anon.growthPercent)} %; trend over minutes ${base.minute}..${end.minute} `
    + `(least squares): PSS ${signed(pss.slopeMibPerHour)}, USS ${signed(uss.slopeMibPerHour)}, anonymous ${signed(anon.slopeMibPerHour)} MiB per hour`);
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
