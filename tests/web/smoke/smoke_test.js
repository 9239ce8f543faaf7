// The page in Debian's headless Chromium, served on 127.0.0.1 by this script: in the phone
// layout the info window is the native program's, a tap on the right soft key opens the menu
// as the native program draws it, the left one boots the free ROM; a tape given through the
// file input loads and runs, and the canvas shows what the native vexil-run's screenshot of
// the same program shows; a key typed at BASIC shows; a reload resumes from AUTOSAVE. In the
// desktop layout the page runs at 50 frames a second: its frame period, sound underruns, time
// to first frame and compressed download size are printed.
// Usage: node smoke_test.js PAGE_DIR NATIVE_VEXIL_RUN NATIVE_VEXILMO
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const {execFileSync} = require('child_process');
const puppeteer = require('puppeteer-core');

const [pageDir, nativeRun, nativeVexilmo] = process.argv.slice(2);
const HERE = __dirname;
const PROGRAMS = path.join(HERE, '..', 'programs');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const TYPES = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
    '.wasm': 'application/wasm',
};

let passed = 0, failed = 0;
function check(name, ok, detail) {
    if (ok) passed++;
    else failed++;
    console.log(`${ok ? 'ok' : 'FAIL'}: ${name}${detail ? ' (' + detail + ')' : ''}`);
}

function serve(dir) {
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
        const file = path.join(dir, path.normalize(name === '/' ? '/index.html' : name));
        if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            res.writeHead(404);
            res.end();
            return;
        }
        res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
        fs.createReadStream(file).pipe(res);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The canvas's pixels at the display's own size (the page shows it at a whole multiple),
// through a screenshot of the page, as [width, height, RGBA bytes] read in the page itself.
async function canvasPixels(page, width, height) {
    const canvas = await page.$('#canvas');
    const shot = await canvas.screenshot({encoding: 'base64'});
    return pngPixels(page, 'data:image/png;base64,' + shot, width, height);
}

async function pngPixels(page, url, width, height) {
    return page.evaluate(async (url, width, height) => {
        const image = new Image();
        image.src = url;
        await image.decode();
        const c = document.createElement('canvas');
        c.width = width;
        c.height = height;
        const g = c.getContext('2d');
        g.imageSmoothingEnabled = false;
        g.drawImage(image, 0, 0, width, height);
        return Array.from(g.getImageData(0, 0, width, height).data);
    }, url, width, height);
}

// Pixels whose colours differ by more than the RGB565 surface's rounding, in rows [from, to).
function differing(a, b, width, from, to) {
    let n = 0;
    for (let y = from; y < to; y++) {
        for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 4;
            if (Math.abs(a[i] - b[i]) > 12 || Math.abs(a[i + 1] - b[i + 1]) > 12 ||
                Math.abs(a[i + 2] - b[i + 2]) > 12)
                n++;
        }
    }
    return n;
}

function pngFile(file) {
    return 'data:image/png;base64,' + fs.readFileSync(file).toString('base64');
}

async function waitFor(page, test, ms, what, ...args) {
    try {
        await page.waitForFunction(test, {timeout: ms, polling: 100}, ...args);
        return true;
    } catch (e) {
        console.log(`  waited ${ms} ms for ${what}`);
        return false;
    }
}

async function phoneKey(page, code) {
    await page.evaluate((code) => Module._vexil_web_key(code, 1), code);
    await new Promise((r) => setTimeout(r, 120));
    await page.evaluate((code) => Module._vexil_web_key(code, 0), code);
}

async function tap(page, selector) {
    const b = await page.$(selector);
    await b.evaluate((e) => e.scrollIntoView({block: 'center'}));
    const box = await b.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await new Promise((r) => setTimeout(r, 150));
    await page.mouse.up();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexil-web-'));
    const server = await serve(path.resolve(pageDir));
    const url = `http://127.0.0.1:${server.address().port}/`;
    const args = ['--headless=new', '--autoplay-policy=no-user-gesture-required',
        '--use-gl=swiftshader', '--enable-unsafe-swiftshader', '--mute-audio'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({executablePath: CHROMIUM, args,
        userDataDir: path.join(work, 'profile')});
    try {
        // The tape and the native run's screenshot of it.
        const tape = path.join(work, 'draw.tap');
        execFileSync('zmakebas', ['-a', '10', '-n', 'draw', '-o', tape,
            path.join(PROGRAMS, 'draw.bas')]);
        const home = path.join(work, 'home');
        fs.mkdirSync(home);
        const nativeShot = path.join(work, 'native.png');
        execFileSync(nativeRun, ['--home', home, '--tape', tape, '--keys', 'load SS+p SS+p ENTER',
            '--after', '400', '--screenshot', nativeShot], {stdio: 'ignore'});
        const nativeMenu = path.join(work, 'menu.png');
        const nativeInfo = path.join(work, 'info.png');
        const nativeHome = path.join(work, 'native-home');
        fs.mkdirSync(nativeHome);
        execFileSync(nativeVexilmo, ['--headless', '--phone', '--home', nativeHome, '--frames', '10',
            '--png', nativeInfo], {stdio: 'ignore'});
        execFileSync(nativeVexilmo, ['--headless', '--phone', '--home', nativeHome, '--frames', '10',
            '--press', 'F2@5', '--png', nativeMenu], {stdio: 'ignore'});

        // The phone layout: a narrow page, the canvas at twice the display's size.
        const page = await browser.newPage();
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        await page.setViewport({width: 680, height: 980, deviceScaleFactor: 1});
        await page.goto(url);
        const ready = await waitFor(page, () => window.vexil && vexil.ready, 30000, 'the program');
        check('the page starts the program in the phone layout', ready &&
            (await page.evaluate(() => vexil.layout)) === 'phone', errors.join('; '));
        await sleep(500);
        const info = await canvasPixels(page, 320, 240);
        const nativeInfoPixels = await pngPixels(page, pngFile(nativeInfo), 320, 240);
        const infoDiff = differing(info, nativeInfoPixels, 320, 0, 240);
        check('the information window is the native program\'s', infoDiff < 200,
            `${infoDiff} pixels differ`);

        await tap(page, '#phone button[data-key="113"]');
        await sleep(500);
        const menu = await canvasPixels(page, 320, 240);
        const menuDiff = differing(menu, await pngPixels(page, pngFile(nativeMenu), 320, 240), 320, 0, 240);
        check('a tap on the right soft key opens the menu', menuDiff < 200, `${menuDiff} pixels differ`);
        await tap(page, '#phone button[data-key="27"]'); // Back closes the menu
        await sleep(300);
        await tap(page, '#phone button[data-key="112"]'); // Run
        await sleep(3000);
        const booted = await canvasPixels(page, 320, 240);
        check('the left soft key runs the Spectrum: the free ROM boots',
            differing(booted, info, 320, 0, 240) > 1000);

        const input = await page.$('#file');
        await input.uploadFile(tape);
        // The program draws for about 6 s of Spectrum time after the tape loads.
        await sleep(12000);
        const ran = await canvasPixels(page, 320, 240);
        const native = await pngPixels(page, pngFile(nativeShot), 320, 240);
        const ranDiff = differing(ran, native, 320, 0, 240);
        check('the tape from the file input loads and runs: the canvas is the native screenshot',
            ranDiff < 64, `${ranDiff} pixels differ`);
        fs.writeFileSync(path.join(work, 'page-ran.png'),
            await (await page.$('#canvas')).screenshot());

        await page.keyboard.press('KeyP');
        await sleep(800);
        const typed = await canvasPixels(page, 320, 240);
        // The lower screen: the last two character lines of the picture (rows 24+176 on).
        const typedDiff = differing(typed, ran, 320, 200, 216);
        check('a key typed at BASIC shows', typedDiff > 20, `${typedDiff} pixels changed`);

        // The autosave is kept every 5 s of running; then the page is reloaded.
        const written = await page.evaluate(() => vexil.autosavesWritten);
        await waitFor(page, (n) => vexil.autosavesKept > n, 15000, 'the autosave', written);
        const kept = await canvasPixels(page, 320, 240);
        await page.reload();
        await waitFor(page, () => window.vexil && vexil.ready, 30000, 'the program again');
        await sleep(500);
        await tap(page, '#phone button[data-key="112"]');
        await sleep(1500);
        const resumed = await canvasPixels(page, 320, 240);
        const resumedDiff = differing(resumed, kept, 320, 24, 200);
        check('a reload resumes from AUTOSAVE', resumedDiff < 64, `${resumedDiff} pixels differ`);
        fs.writeFileSync(path.join(work, 'page-resumed.png'),
            await (await page.$('#canvas')).screenshot());

        // The on-screen Spectrum keyboard: CAPS SHIFT and 0 (DELETE) take the restored P back,
        // then C L S and ENTER clear the picture.
        await page.click('#show-keyboard');
        for (const key of ['CAPS', '0', 'c', 'l', 's', 'ENTER']) {
            await tap(page, `#keyboard button[data-spectrum-key="${key}"]`);
            await sleep(400);
        }
        await sleep(800);
        const entered = await canvasPixels(page, 320, 240);
        const cleared = differing(entered, resumed, 320, 24, 200);
        fs.writeFileSync(path.join(work, 'page-entered.png'),
            await (await page.$('#canvas')).screenshot());
        check('the on-screen Spectrum keyboard types: CLS clears the picture', cleared > 1000,
            `${cleared} pixels changed`);

        // Menu > Exit (the last item: Down stops there) ends the program; the page says so.
        await phoneKey(page, 27); // Back: paused, the information window
        await sleep(300);
        for (const code of [113, ...Array(12).fill(40), 13]) {
            await phoneKey(page, code);
            await sleep(300);
        }
        const ended = await waitFor(page, () => !document.getElementById('notice').hidden &&
            /has quit/.test(document.getElementById('notice').textContent), 5000, 'the end');
        check('Exit ends the program and the page says how to go on', ended);
        await page.close();

        // The desktop layout, wide: 50 frames a second with its sound clock.
        const wide = await browser.newPage();
        await wide.setViewport({width: 1280, height: 1000, deviceScaleFactor: 1});
        const start = Date.now();
        await wide.goto(url);
        await waitFor(wide, () => window.vexil && vexil.firstFrameMs !== null, 30000, 'a frame');
        const first = await wide.evaluate(() => [vexil.layout, vexil.firstFrameMs, vexil.mainMs]);
        check('a wide page takes the desktop layout', first[0] === 'desktop');
        await wide.mouse.click(640, 300); // a gesture: the sound may start
        await waitFor(wide, () => vexil.pacing && vexil.pacing.frames >= 1000, 40000, 'the pacing');
        const pacing = await wide.evaluate(() => vexil.pacing);
        check('the page runs at 50 frames a second', pacing && pacing.periodMs > 19.5 &&
            pacing.periodMs < 21, JSON.stringify(pacing));
        let download = 0, raw = 0;
        for (const f of fs.readdirSync(pageDir)) {
            const bytes = fs.readFileSync(path.join(pageDir, f));
            raw += bytes.length;
            download += zlib.gzipSync(bytes, {level: 9}).length;
        }
        console.log(`figures: frame period ${pacing ? pacing.periodMs.toFixed(3) : '?'} ms, ` +
            `${pacing ? pacing.underruns : '?'} sound underruns over 250 frames; first frame ` +
            `${first[1] ? first[1].toFixed(0) : '?'} ms after the page was asked for (program ` +
            `started at ${first[2] ? first[2].toFixed(0) : '?'} ms; ${Date.now() - start} ms ` +
            `as this script saw it); download ${(download / 1048576).toFixed(2)} MiB gzip ` +
            `(${(raw / 1048576).toFixed(2)} MiB as served)`);
    } finally {
        await browser.close();
        server.close();
        if (process.env.VEXIL_WEB_KEEP) console.log(`pictures kept in ${work}`);
        else fs.rmSync(work, {recursive: true, force: true});
    }
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
}

main().catch((e) => {
    console.log(`FAIL: ${e.stack || e}`);
    console.log(`${passed} passed, ${failed + 1} failed`);
    process.exit(1);
});
