// qtessel3 --dap driven by a protocol client, on the debug game.
// Environment: QTESSEL3 (the program), DEBUG_GAME (the game folder).
'use strict';

const assert = require('assert');
const cp = require('child_process');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const QTESSEL3 = process.env.QTESSEL3;
const GAME = process.env.DEBUG_GAME;
const SRC = '/dap-src';

function exitOf(proc, ms) {
  return new Promise((resolve, reject) => {
    if (proc.exitCode !== null) return resolve(proc.exitCode);
    const t = setTimeout(() => reject(new Error(`no exit within ${ms} ms`)), ms);
    proc.once('exit', (code) => {
      clearTimeout(t);
      resolve(code);
    });
  });
}

async function stoppedAt(dc, pending, reason, name, line) {
  const ev = await pending;
  assert.strictEqual(ev.body.reason, reason);
  const st = await dc.stackTraceRequest({ threadId: 1 });
  const top = st.body.stackFrames[0];
  assert.strictEqual(top.name, name);
  assert.strictEqual(top.line, line);
  return { ev, st };
}

// Initializes and launches the debug game stopped on its entry, the first
// command of start.adv (line 1 is a comment); answers the initialize
// response.
async function launchStoppedOnEntry(dc) {
  const init = await dc.initializeRequest();
  const initialized = dc.waitForEvent('initialized');
  const stopped = dc.waitForEvent('stopped');
  await dc.launchRequest({ gameFolder: GAME, srcDir: SRC, stopOnEntry: true });
  await initialized;
  await stoppedAt(dc, stopped, 'entry', 'start.adv', 2);
  return init;
}

describe('qtessel3 --dap', function () {
  this.timeout(20000);
  let dc;
  let outputs;

  beforeEach(async () => {
    assert.ok(QTESSEL3 && GAME, 'QTESSEL3 and DEBUG_GAME must be set');
    dc = new DebugClient(QTESSEL3, '--dap', 'tessel3');
    outputs = [];
    await dc.start();
    dc.on('output', (e) => outputs.push(e));
  });

  afterEach(() => {
    if (dc && dc._adapterProcess) dc.stopAdapter();
  });

  it('debugs a session from entry to disconnect', async () => {
    const init = await launchStoppedOnEntry(dc);
    assert.strictEqual(init.body.supportsConfigurationDoneRequest, true);
    let stopped;

    // By path: line 12 has no code and moves to 13; line 99 does not exist.
    const bps = await dc.setBreakpointsRequest({
      source: { path: `${SRC}/start.adv` },
      breakpoints: [{ line: 12 }, { line: 99 }],
    });
    assert.strictEqual(bps.body.breakpoints[0].verified, true);
    assert.strictEqual(bps.body.breakpoints[0].line, 13);
    assert.strictEqual(bps.body.breakpoints[0].source.path, `${SRC}/start.adv`);
    assert.deepStrictEqual(bps.body.breakpoints[1], { verified: false, message: 'no line 99 in file start.adv' });
    const addTen = bps.body.breakpoints[0].id;
    const sub = await dc.setBreakpointsRequest({ source: { path: `${SRC}/sub.adv` }, breakpoints: [{ line: 1 }] });
    const subId = sub.body.breakpoints[0].id;
    await dc.configurationDoneRequest();

    stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    let at = await stoppedAt(dc, stopped, 'breakpoint', 'start.adv', 13);
    assert.deepStrictEqual(at.ev.body.hitBreakpointIds, [addTen]);

    // Out of add_ten: back on the line after the call.
    stopped = dc.waitForEvent('stopped');
    await dc.stepOutRequest({ threadId: 1 });
    await stoppedAt(dc, stopped, 'step', 'start.adv', 5);

    stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    at = await stoppedAt(dc, stopped, 'breakpoint', 'sub.adv', 1);
    assert.deepStrictEqual(at.ev.body.hitBreakpointIds, [subId]);
    const frames = at.st.body.stackFrames;
    assert.strictEqual(at.st.body.totalFrames, 2);
    assert.strictEqual(frames[0].source.path, `${SRC}/sub.adv`);
    assert.strictEqual(frames[1].name, 'start.adv');
    assert.strictEqual(frames[1].line, 5);
    assert.strictEqual(frames[1].source.path, `${SRC}/start.adv`);

    const scopes = await dc.scopesRequest({ frameId: 1 });
    assert.deepStrictEqual(scopes.body.scopes.map((s) => [s.name, s.variablesReference]), [
      ['All Variables', 1],
      ['Strings', 2],
    ]);
    const named = await dc.variablesRequest({ variablesReference: 1 });
    assert.deepStrictEqual(named.body.variables.map((v) => [v.name, v.value]), [
      ['count', '11'],
      ['flag', '2'],
    ]);
    const strings = await dc.variablesRequest({ variablesReference: 2 });
    assert.strictEqual(strings.body.variables.length, 10);
    assert.strictEqual(strings.body.variables[9].name, '[10]');
    assert.strictEqual(strings.body.variables[0].value, '""');

    const set = await dc.setVariableRequest({ variablesReference: 1, name: 'count', value: '3' });
    assert.strictEqual(set.body.value, '3');
    const ev = await dc.evaluateRequest({ expression: 'count == 3' });
    assert.strictEqual(ev.body.result, '1');
    await assert.rejects(dc.evaluateRequest({ expression: '== ==' }), /Invalid expression/);

    stopped = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: 1 });
    await stoppedAt(dc, stopped, 'step', 'sub.adv', 2);
    stopped = dc.waitForEvent('stopped');
    await dc.stepInRequest({ threadId: 1 });
    await stoppedAt(dc, stopped, 'step', 'start.adv', 6);

    // On to the return on an empty stack (a warning) and the key wait.
    const underflow = new Promise((resolve) => {
      const look = () => {
        const e = outputs.find((o) => o.body.output === 'Label stack underflow\n');
        if (e) resolve(e);
        else setTimeout(look, 20);
      };
      look();
    });
    await dc.continueRequest({ threadId: 1 });
    const out = await underflow;
    assert.strictEqual(out.body.source.name, 'start.adv');
    assert.strictEqual(out.body.line, 9);

    stopped = dc.waitForEvent('stopped');
    await dc.pauseRequest({ threadId: 1 });
    const paused = await stopped;
    assert.strictEqual(paused.body.reason, 'pause');

    const pal = await dc.customRequest('quorrel.palette');
    assert.strictEqual(pal.body.palette.length, 256);
    assert.ok(pal.body.palette.every((w) => Number.isInteger(w)));

    const proc = dc._adapterProcess;
    const exited = exitOf(proc, 5000);
    await dc.disconnectRequest({});
    assert.strictEqual(await exited, 0);
  });

  it('stops once where the entry or a step lands on a breakpoint', async () => {
    const reasons = [];
    dc.on('stopped', (e) => reasons.push(e.body.reason));
    await launchStoppedOnEntry(dc);
    let stopped;
    // Line 2 is where the program stands; line 4 is a call.
    const bps = await dc.setBreakpointsRequest({
      source: { path: `${SRC}/start.adv` },
      breakpoints: [{ line: 2 }, { line: 3 }, { line: 4 }],
    });
    const ids = bps.body.breakpoints.map((b) => b.id);
    await dc.configurationDoneRequest();

    // From the entry straight on to the next breakpoint.
    stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    const at = await stoppedAt(dc, stopped, 'breakpoint', 'start.adv', 3);
    assert.deepStrictEqual(at.ev.body.hitBreakpointIds, [ids[1]]);
    // A step onto the call's breakpoint line, then into the call.
    stopped = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: 1 });
    await stoppedAt(dc, stopped, 'step', 'start.adv', 4);
    stopped = dc.waitForEvent('stopped');
    await dc.stepInRequest({ threadId: 1 });
    await stoppedAt(dc, stopped, 'step', 'start.adv', 13);
    assert.deepStrictEqual(reasons, ['entry', 'breakpoint', 'step', 'step']);

    const proc = dc._adapterProcess;
    const exited = exitOf(proc, 5000);
    await dc.disconnectRequest({});
    assert.strictEqual(await exited, 0);
    assert.deepStrictEqual(reasons, ['entry', 'breakpoint', 'step', 'step']);
  });

  it('runs past a false condition to the time limit with one terminated event', async () => {
    let terminated = 0;
    dc.on('terminated', () => (terminated += 1));
    await dc.initializeRequest();
    const initialized = dc.waitForEvent('initialized');
    await dc.launchRequest({ gameFolder: GAME, srcDir: SRC, runMs: 300 });
    await initialized;
    const bps = await dc.setBreakpointsRequest({
      source: { name: 'START.ADV' },
      breakpoints: [{ line: 10, condition: 'count == 12345' }],
    });
    assert.strictEqual(bps.body.breakpoints[0].verified, true);
    const ended = dc.waitForEvent('terminated', 10000);
    await dc.configurationDoneRequest();
    await ended;
    // Still served after the run.
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads[0].name, 'main thread');
    assert.strictEqual(terminated, 1);
    const proc = dc._adapterProcess;
    const exited = exitOf(proc, 5000);
    await dc.disconnectRequest({});
    assert.strictEqual(await exited, 0);
  });

  it('answers a launch of a missing game and serves on', async () => {
    await dc.initializeRequest();
    await assert.rejects(dc.launchRequest({ gameFolder: path.join(GAME, 'no-such-folder') }),
      /^Error: tessel3: Cannot open game: /);
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1);
  });
});

describe('qtessel3 --dap raw input', function () {
  this.timeout(20000);

  function frame(text) {
    const body = Buffer.from(text, 'utf8');
    return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
  }

  // Splits stdout into frames; fails on any byte outside a well-formed frame.
  function parseFrames(buf) {
    const out = [];
    let at = 0;
    while (at < buf.length) {
      const end = buf.indexOf('\r\n\r\n', at);
      assert.ok(end > at, `no header at byte ${at}`);
      const header = buf.subarray(at, end).toString('latin1');
      const m = /^Content-Length: (\d+)$/.exec(header);
      assert.ok(m, `bad header ${JSON.stringify(header)}`);
      const n = Number(m[1]);
      assert.ok(end + 4 + n <= buf.length, 'frame cut short');
      out.push(JSON.parse(buf.subarray(end + 4, end + 4 + n).toString('utf8')));
      at = end + 4 + n;
    }
    return out;
  }

  it('drops bad frames and answers the next request', async () => {
    const proc = cp.spawn(QTESSEL3, ['--dap']);
    const chunks = [];
    let err = '';
    proc.stdout.on('data', (d) => chunks.push(d));
    proc.stderr.on('data', (d) => (err += d));
    const exited = exitOf(proc, 10000);
    let deep = '{"type":"request","seq":9,"command":"threads","arguments":';
    deep += '['.repeat(127) + ']'.repeat(127) + '}';
    proc.stdin.write('Content-Type: text/plain\r\n\r\n');
    proc.stdin.write('Content-Length: -5\r\n\r\n');
    const big = 16 * 1024 * 1024 + 1;
    proc.stdin.write(`Content-Length: ${big}\r\n\r\n`);
    proc.stdin.write(Buffer.alloc(big, 0x7b));
    proc.stdin.write(frame('{"type":"request",'));
    proc.stdin.write(frame(deep));
    proc.stdin.write(frame('{"type":"event","event":"stopped","seq":3}'));
    proc.stdin.write(frame('{"type":"request","seq":42,"command":"threads"}'));
    proc.stdin.end();
    assert.strictEqual(await exited, 0);
    const frames = parseFrames(Buffer.concat(chunks));
    assert.deepStrictEqual(frames, [
      {
        type: 'response',
        request_seq: 42,
        command: 'threads',
        success: true,
        seq: 1,
        body: { threads: [{ id: 1, name: 'main thread' }] },
      },
    ]);
    const lines = err.split('\n').filter((l) => l.startsWith('Debug Adapter Protocol error: '));
    // Two bad headers, the over-limit body, the invalid and the too deep text.
    assert.strictEqual(lines.length, 5, err);
  });
});
