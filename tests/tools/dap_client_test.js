// vexil-run --dap (or vexilmo --dap, with its window) driven by a real Debug Adapter Protocol
// client (the DebugClient of @vscode/debugadapter-testsupport), as an editor drives it: a pasmo
// program on a tape made here, breakpoints by source line from a hand-written SLD file and from
// pasmo's symbol file.
//
// node dap_client_test.js PROGRAM DATA_FOLDER
// PROGRAM is vexil-run or vexilmo (then on the X display of $DISPLAY). When $VEXIL_DAP_STOPPED
// names a command, it is run at the first breakpoint, while the machine stands (a window test
// looks at the window then).
// Exit status 0 passed, 1 failed, 77 skipped (the client package or pasmo is missing).
'use strict';

const assert = require('assert');
const child = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SKIPPED = 77;
const program = path.resolve(process.argv[2]);
const dataFolder = path.resolve(process.argv[3]);
// Failed unless every test got to its end: a promise left pending when the server went away
// ends the process with nothing left to run, and that must not pass.
process.exitCode = 1;

let DebugClient;
try {
    ({ DebugClient } = require('@vscode/debugadapter-testsupport'));
} catch (e) {
    console.log('SKIPPED: @vscode/debugadapter-testsupport is not installed ' +
                '(scripts/deps.sh installs it with npm): ' + e.message);
    process.exit(SKIPPED);
}

// count.asm's lines (see the file) and the addresses pasmo gives them.
const LINE_CALL_BUMP = 10; // call bump, at 0x8008
const LINE_JR_LOOP = 11;   // jr loop, after the call
const LINE_INC = 9;        // inc (hl), at loop
const LINE_BUMP = 13;      // bump: (its label)
const COUNTER = 0x800f;

function tempFolder() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vexil-dap-'));
    for (const name of ['count.asm', 'count.sld'])
        fs.copyFileSync(path.join(dataFolder, name), path.join(folder, name));
    const tape = path.join(folder, 'count.tap');
    const sym = path.join(folder, 'count.sym');
    const r = child.spawnSync('pasmo', ['--tapbas', path.join(folder, 'count.asm'), tape, sym]);
    if (r.error) {
        console.log('SKIPPED: pasmo is not installed: ' + r.error.message);
        process.exit(SKIPPED);
    }
    assert.strictEqual(r.status, 0, 'pasmo: ' + r.stderr);
    return folder;
}

function client(folder) {
    // The program folder (the ROMs) and the settings under the test's own data folder.
    const env = Object.assign({}, process.env, { XDG_DATA_HOME: folder, XDG_CONFIG_HOME: folder,
                                                 SDL_AUDIODRIVER: 'dummy' });
    const dc = new DebugClient(program, '--dap', 'vexilmo', { env, cwd: folder }, true);
    dc.defaultTimeout = 20000;
    return dc;
}

async function registers(dc) {
    const frames = await dc.stackTraceRequest({ threadId: 1 });
    const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
    const scope = scopes.body.scopes.find(s => s.name === 'Registers');
    assert.ok(scope, 'a Registers scope');
    const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
    const byName = {};
    for (const v of vars.body.variables) byName[v.name] = v;
    return byName;
}

async function lineNow(dc) {
    const frames = await dc.stackTraceRequest({ threadId: 1 });
    return frames.body.stackFrames[0].line;
}

// The whole round from the SLD: launch, a breakpoint on a line, the stop there, the registers,
// next over the call, continue to the breakpoint again, memory, pause, disconnect.
async function sldSession() {
    const folder = tempFolder();
    const source = path.join(folder, 'count.asm');
    const dc = client(folder);
    await dc.start();
    try {
        const launchArgs = { program: path.join(folder, 'count.tap'),
                             symbols: path.join(folder, 'count.sld') };
        await dc.hitBreakpoint(launchArgs, { path: source, line: LINE_CALL_BUMP });

        if (process.env.VEXIL_DAP_STOPPED)
            child.execSync(process.env.VEXIL_DAP_STOPPED, { stdio: 'inherit', timeout: 60000 });
        let regs = await registers(dc);
        assert.strictEqual(regs.PC.value, '0x8008');
        assert.strictEqual(regs.HL.value, '0x800F');
        assert.ok(regs.Flags, 'the flags are shown with the registers');
        const count = (await dc.evaluateRequest({ expression: '(HL)' })).body.result;
        assert.match(count, /^0x01 /, 'inc (hl) ran once before the first stop: ' + count);

        // Over the call: the next line, with B loaded by the routine.
        await Promise.all([dc.nextRequest({ threadId: 1 }),
                           dc.assertStoppedLocation('step', { path: source, line: LINE_JR_LOOP })]);
        regs = await registers(dc);
        assert.strictEqual(regs.PC.value, '0x800B');
        assert.strictEqual(regs.B.value, '0x01');

        // Into the jump: back at the loop.
        await Promise.all([dc.stepInRequest({ threadId: 1 }),
                           dc.assertStoppedLocation('step', { path: source, line: LINE_INC })]);

        await Promise.all([dc.continueRequest({ threadId: 1 }),
                           dc.assertStoppedLocation('breakpoint',
                                                    { path: source, line: LINE_CALL_BUMP })]);
        const memory = await dc.customRequest('readMemory', { memoryReference: '0x800F', count: 1 });
        assert.strictEqual(Buffer.from(memory.body.data, 'base64')[0], 2);

        // Memory and a register written from the client are what the program then sees.
        await dc.customRequest('writeMemory', { memoryReference: '0x800F',
                                      data: Buffer.from([0x40]).toString('base64') });
        await dc.setVariableRequest({ variablesReference: 1, name: 'A', value: '0x7F' });
        await Promise.all([dc.nextRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
        regs = await registers(dc);
        assert.strictEqual(regs.B.value, '0x40');
        assert.strictEqual(regs.A.value, '0x7F');

        const listing = await dc.disassembleRequest({ memoryReference: '0x8007',
                                                      instructionCount: 3 });
        assert.deepStrictEqual(listing.body.instructions.map(i => i.instruction),
                               ['inc (hl)', 'call bump', 'jr loop']);
        assert.strictEqual(listing.body.instructions[1].line, LINE_CALL_BUMP);

        // A watch on the counter: the stop comes after the instruction that wrote it.
        await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
        const info = await dc.dataBreakpointInfoRequest({ name: '(0x800F)' });
        assert.strictEqual(info.body.dataId, '0x800F');
        await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId }] });
        const watched = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        assert.strictEqual((await watched).body.reason, 'data breakpoint');
        assert.strictEqual(await lineNow(dc), LINE_CALL_BUMP);
        await dc.setDataBreakpointsRequest({ breakpoints: [] });

        // Without breakpoints the program loops for ever: a pause stops it.
        await Promise.all([dc.continueRequest({ threadId: 1 }), dc.waitForEvent('continued')]);
        const paused = dc.waitForEvent('stopped');
        await dc.pauseRequest({ threadId: 1 });
        assert.strictEqual((await paused).body.reason, 'pause');
        const pc = parseInt((await registers(dc)).PC.value, 16);
        // In the loop, or in the ROM's frame interrupt routine that breaks into it.
        assert.ok((pc >= 0x8007 && pc <= 0x800e) || pc < 0x4000,
                  'paused in the loop or the interrupt, not at ' + pc.toString(16));
    } finally {
        await dc.stop();
    }
}

// pasmo's symbol file: a breakpoint on the line that defines a label stops there; a line
// between labels has no known address and stays unverified.
async function pasmoSession() {
    const folder = tempFolder();
    const source = path.join(folder, 'count.asm');
    const dc = client(folder);
    await dc.start();
    try {
        const launchArgs = { program: 'count.tap', symbols: 'count.sym', source: 'count.asm',
                             machine: '128' };
        const unverified = dc.waitForEvent('initialized').then(() =>
            dc.setBreakpointsRequest({ source: { path: source },
                                       breakpoints: [{ line: LINE_BUMP }, { line: 6 }] }));
        await Promise.all([
            unverified.then(r => {
                assert.strictEqual(r.body.breakpoints[0].verified, true);
                assert.strictEqual(r.body.breakpoints[1].verified, false);
                return dc.configurationDoneRequest();
            }),
            dc.launch(launchArgs),
            dc.assertStoppedLocation('breakpoint', { path: source, line: LINE_BUMP })]);
        assert.strictEqual((await registers(dc)).PC.value, '0x800D');
        // Out of the routine: back after the call, a line pasmo's labels do not name.
        await Promise.all([dc.stepOutRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
        assert.strictEqual((await registers(dc)).PC.value, '0x800B');
        assert.strictEqual(await lineNow(dc), 0);
    } finally {
        await dc.stop();
    }
}

// A program that cannot be loaded, or a model there is not: the launch fails with the reason,
// where the editor shows it, and a launch asked again then runs.
async function badProgram() {
    const folder = tempFolder();
    fs.writeFileSync(path.join(folder, 'broken.tap'), Buffer.from([0x13, 0x00, 0x00]));
    const dc = client(folder);
    await dc.start();
    try {
        await assert.rejects(dc.launch({ program: 'broken.tap' }), /cannot insert the tape/);
        await assert.rejects(dc.launchRequest({ program: 'count.tap', machine: '49' }),
                             /"machine" is 16, 48, 128, plus2 or pentagon, not '49'/);
        // The launch asked again with a program that loads starts the machine afresh.
        await dc.launchRequest({ program: 'count.tap', stopOnEntry: true });
        const entry = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        assert.strictEqual((await entry).body.reason, 'entry');
    } finally {
        await dc.stop();
    }
}

(async () => {
    for (const test of [sldSession, pasmoSession, badProgram]) {
        await test();
        console.log('passed: ' + test.name);
    }
    process.exitCode = 0;
})().catch(e => {
    console.error('FAILED: ' + (e.stack || e));
    process.exit(1);
});
