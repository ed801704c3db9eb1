// The endurance benchmark's report: what it prints from an hour's samples must hold for every
// shape a run can take, since a throw there loses the hour.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { growthReport, samplesFromCsv } from '../../bench/endurance-report.mjs';

const MiB = 1024;
// A sample of minute m whose processes are given as [name, PSS in MiB] pairs.
const sample = (minute, procs) => ({
  minute, seconds: minute * 60, steps: { ok: 0, failed: 0 },
  procs: procs.map(([name, pss], i) => ({ name, pid: 100 + i, pssKb: pss * MiB, ussKb: pss * MiB, anonKb: pss * MiB, fds: 10, threads: 4 })),
});
const headline = (lines, label) => lines.find((l) => l.trimStart().startsWith(`${label}:`));

test('a process that came and went between the two windows is a row, not a crash', () => {
  const samples = Array.from({ length: 21 }, (_, m) => sample(m, [['ui', 50], ...(m >= 11 && m <= 13 ? [['agent#2', 20]] : [])]));
  const { lines, flags } = growthReport(samples, 20, []);
  assert.match(lines.find((l) => l.includes('agent#2')), /came and went/);
  assert.deepEqual(flags, []);
  assert.match(headline(lines, 'whole tree'), /PSS \+0\.0 MiB, \+0\.0 %/);
});

test('the growth is taken between medians of windows, so one sawtooth sample moves nothing', () => {
  // The agent saws between 20 and 35 MiB (high every third minute, minute 60 among them, minute
  // 5 not): first against last sample would call that +15 MiB. The UI grows 10 MiB at minute 30.
  const samples = Array.from({ length: 61 }, (_, m) => sample(m, [['ui', 100 + (m >= 30 ? 10 : 0)], ['agent', m % 3 ? 20 : 35]]));
  const { lines, figures } = growthReport(samples, 60, []);
  assert.deepEqual(figures.baseMinutes, [5, 6, 7, 8, 9]);
  assert.deepEqual(figures.endMinutes, [56, 57, 58, 59, 60]);
  assert.equal(figures.total.pss.growthMib, 10);
  assert.equal(figures.processes.agent.pssGrowthMib, 0);
  assert.equal(figures.withoutAgent.pss.growthMib, 10);
  assert.match(headline(lines, 'without the stand-in agent'), /PSS \+10\.0 MiB, \+10\.0 %/);
});

test('processes that appear or end between the windows are flagged; too few samples say so', () => {
  const samples = Array.from({ length: 21 }, (_, m) => sample(m, [['ui', 50], ...(m >= 12 ? [['web', 30]] : []), ...(m <= 12 ? [['network', 10]] : [])]));
  const { flags } = growthReport(samples, 20, []);
  assert.ok(flags.some((f) => f.startsWith('web (pid') && f.includes('still runs at the end')), flags.join('\n'));
  assert.ok(flags.some((f) => f.startsWith('network (pid') && f.includes('gone at the end')), flags.join('\n'));
  assert.deepEqual(growthReport([sample(0, [['ui', 1]])], 1, []).flags, ['too few samples']);
});

test('an older run kept only as CSV reads back into the same samples', () => {
  const csv = 'minute,seconds,total_pss_mib,total_uss_mib,total_fds,total_threads,ui_pss_mib,ui_uss_mib,ui_fds,ui_threads,agent_pss_mib,agent_uss_mib,agent_fds,agent_threads,total_anon_mib,ui_anon_mib,agent_anon_mib\n'
    + '0,0.1,30.00,20.00,20,8,10.00,5.00,12,4,20.00,15.00,8,4,18.00,4.00,14.00\n'
    + '1,60.0,10.50,5.50,12,4,10.50,5.50,12,4,,,,,4.50,4.50,\n';
  const [first, second] = samplesFromCsv(csv);
  assert.deepEqual(first.procs.map((p) => [p.name, p.pssKb, p.ussKb, p.anonKb, p.fds]), [['ui', 10240, 5120, 4096, 12], ['agent', 20480, 15360, 14336, 8]]);
  assert.deepEqual(second.procs.map((p) => p.name), ['ui']);
});
