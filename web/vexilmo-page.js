// The page around vexilmo.js: the layout the window's size chooses, the program's files in
// IndexedDB (mounted at /vexilmo before main, written back when the program asks and when
// the page is hidden), the free ROM and the fonts in the places the program reads them, the
// phone's keys and the Spectrum's keyboard for touch, opening files by the file input or by
// dropping them, sound resumed at the first gesture as browsers require.
'use strict';

(function () {
    var HOME = '/vexilmo/home';
    // The free ROM and the shell's two fonts, served beside the page.
    var SHARED_FILES = [
        ['opense.rom', '/usr/share/spectrum-roms/opense.rom'],
        ['opense-stub.rom', '/usr/share/spectrum-roms/opense-stub.rom'],
        ['DejaVuSans.ttf', '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'],
        ['DejaVuSans-Bold.ttf', '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'],
    ];
    // The desktop layout (640x480, menu bar) where the page has room for it, else the phone's.
    var wide = window.innerWidth >= 700 && window.innerHeight >= 560;
    var canvas = document.getElementById('canvas');
    var statusLine = document.getElementById('status');
    var notice = document.getElementById('notice');

    var vexil = (window.vexil = {
        layout: wide ? 'desktop' : 'phone',
        ready: false,
        stores: 0,
        storeErrors: 0,
        // AUTOSAVEs the program wrote, and how many of them are in the browser's storage.
        autosavesWritten: 0,
        autosavesKept: 0,
        pacing: null,
        firstFrameMs: null,
        mainMs: null,
    });

    function say(text) {
        notice.textContent = text;
        notice.hidden = !text;
    }

    function fetchBytes(name) {
        return fetch(name).then(function (r) {
            if (!r.ok) throw new Error(name + ': ' + r.status + ' ' + r.statusText);
            return r.arrayBuffer();
        });
    }

    var storing = false;
    var storeAgain = false;
    function store() {
        if (storing) {
            storeAgain = true;
            return;
        }
        storing = true;
        var autosaves = vexil.autosavesWritten;
        FS.syncfs(false, function (err) {
            storing = false;
            if (err) {
                vexil.storeErrors++;
                say('The browser did not keep the program\'s files: ' + err);
            } else {
                vexil.stores++;
                vexil.autosavesKept = autosaves;
            }
            if (storeAgain) {
                storeAgain = false;
                store();
            }
        });
    }

    window.Module = {
        canvas: canvas,
        arguments: [wide ? '--desktop' : '--phone'],
        print: function (text) {
            console.log(text);
        },
        printErr: function (text) {
            console.warn(text);
        },
        preRun: [
            function () {
                FS.mkdir('/vexilmo');
                FS.mount(IDBFS, {}, '/vexilmo');
                addRunDependency('vexil-storage');
                FS.syncfs(true, function (err) {
                    if (err) say('The browser\'s storage could not be read: ' + err);
                    FS.mkdirTree(HOME);
                    FS.mkdirTree('/vexilmo/config');
                    removeRunDependency('vexil-storage');
                });
                addRunDependency('vexil-files');
                Promise.all(SHARED_FILES.map(function (f) {
                    return fetchBytes(f[0]).then(function (bytes) {
                        var folder = f[1].substring(0, f[1].lastIndexOf('/'));
                        FS.mkdirTree(folder);
                        FS.writeFile(f[1], new Uint8Array(bytes));
                    });
                })).then(function () {
                    removeRunDependency('vexil-files');
                }, function (err) {
                    say('The page is incomplete: ' + err.message);
                });
            },
        ],
        onRuntimeInitialized: function () {
            vexil.ready = true;
            vexil.mainMs = performance.now();
        },
        vexilStore: store,
        vexilAutosaved: function () {
            vexil.autosavesWritten++;
            store();
        },
        vexilPacing: function (frames, periodMs, underruns) {
            vexil.pacing = {frames: frames, periodMs: periodMs, underruns: underruns};
            statusLine.textContent = 'frame period ' + periodMs.toFixed(2) + ' ms, ' +
                underruns + ' sound underruns over the last 5 s';
        },
        vexilFirstFrame: function () {
            if (vexil.firstFrameMs === null) vexil.firstFrameMs = performance.now();
        },
        vexilEnded: function () {
            vexil.ready = false;
            say('Vexilmo has quit; the machine is kept. Reload the page to carry on.');
        },
        onAbort: function (what) {
            say('Vexilmo stopped: ' + what);
        },
    };

    document.body.classList.add(wide ? 'desktop' : 'phone');
    document.getElementById('phone').hidden = wide;

    // The display at a whole number of device pixels per pixel, as large as fits: the width
    // (and, in the desktop layout, the height less the tools) of the window.
    function fitCanvas() {
        var dpr = window.devicePixelRatio || 1;
        var width = wide ? 640 : 320, height = wide ? 480 : 240;
        var roomW = window.innerWidth * 0.98 * dpr;
        var roomH = (wide ? window.innerHeight - 70 : window.innerHeight * 0.5) * dpr;
        var scale = Math.max(1, Math.floor(Math.min(roomW / width, roomH / height)));
        canvas.style.width = (width * scale / dpr) + 'px';
    }
    fitCanvas();
    window.addEventListener('resize', fitCanvas);

    // Sound starts only after a gesture on the page.
    function resumeSound() {
        var sdl = Module.SDL2;
        if (sdl && sdl.audioContext && sdl.audioContext.state === 'suspended')
            sdl.audioContext.resume();
    }
    ['pointerdown', 'keydown', 'touchstart'].forEach(function (kind) {
        document.addEventListener(kind, resumeSound, {capture: true, passive: true});
    });

    // The machine is kept by the program as it runs; what changes while it stands still
    // (options, key profiles) is written back every few seconds and when the page is hidden.
    document.addEventListener('visibilitychange', function () {
        if (document.visibilityState !== 'hidden' || !vexil.ready) return;
        Module._vexil_web_hidden();
        store();
    });
    setInterval(function () {
        if (vexil.ready) store();
    }, 5000);

    // The phone's keys: held while the finger or the button is down.
    document.querySelectorAll('#phone button[data-key]').forEach(function (button) {
        var code = Number(button.dataset.key);
        var down = false;
        function press(e) {
            e.preventDefault();
            if (!vexil.ready || down) return;
            down = true;
            button.classList.add('held');
            Module._vexil_web_key(code, 1);
        }
        function release(e) {
            e.preventDefault();
            if (!down) return;
            down = false;
            button.classList.remove('held');
            Module._vexil_web_key(code, 0);
        }
        button.addEventListener('pointerdown', press);
        button.addEventListener('pointerup', release);
        button.addEventListener('pointerleave', release);
        button.addEventListener('pointercancel', release);
    });

    // The Spectrum's keyboard: a key types its character; CAPS SHIFT and SYMBOL SHIFT hold
    // for the next key (SYMBOL SHIFT gives the red symbol on the key, as the keyboard shows).
    var ROWS = [
        ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'],
        ['q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p'],
        ['a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 'ENTER'],
        ['CAPS', 'z', 'x', 'c', 'v', 'b', 'n', 'm', 'SYMBOL', 'SPACE'],
    ];
    var SYMBOLS = {
        '1': '!', '2': '@', '3': '#', '4': '$', '5': '%', '6': '&', '7': '\'', '8': '(',
        '9': ')', '0': '_', 'r': '<', 't': '>', 'o': ';', 'p': '"', 'h': '^', 'j': '-',
        'k': '+', 'l': '=', 'z': ':', 'c': '?', 'v': '/', 'b': '*', 'n': ',', 'm': '.',
    };
    var ENTER = 13, DELETE = 8;
    var keyboard = document.getElementById('keyboard');
    var shifts = {CAPS: false, SYMBOL: false};
    function showShifts() {
        keyboard.querySelectorAll('[data-shift]').forEach(function (b) {
            b.classList.toggle('held', shifts[b.dataset.shift]);
        });
    }
    function tapKey(code) {
        Module._vexil_web_key(code, 1);
        setTimeout(function () {
            Module._vexil_web_key(code, 0);
        }, 60);
    }
    function typeKey(key) {
        if (!vexil.ready) return;
        if (key === 'CAPS' || key === 'SYMBOL') {
            shifts[key] = !shifts[key];
            showShifts();
            return;
        }
        if (key === 'ENTER') {
            tapKey(ENTER);
        } else if (key === '0' && shifts.CAPS) {
            tapKey(DELETE);
        } else {
            var text = key === 'SPACE' ? ' ' : key;
            if (shifts.SYMBOL) text = SYMBOLS[key] || text;
            else if (shifts.CAPS) text = text.toUpperCase();
            Module.ccall('vexil_web_type', null, ['string'], [text]);
        }
        shifts.CAPS = shifts.SYMBOL = false;
        showShifts();
    }
    ROWS.forEach(function (row) {
        var line = document.createElement('div');
        line.className = 'row';
        row.forEach(function (key) {
            var b = document.createElement('button');
            b.textContent = key.length === 1 ? key.toUpperCase() : key;
            b.dataset.spectrumKey = key;
            if (key === 'CAPS' || key === 'SYMBOL') b.dataset.shift = key;
            if (SYMBOLS[key]) b.dataset.symbol = SYMBOLS[key];
            b.addEventListener('pointerdown', function (e) {
                e.preventDefault();
                typeKey(key);
            });
            line.appendChild(b);
        });
        keyboard.appendChild(line);
    });
    var showKeyboard = document.getElementById('show-keyboard');
    showKeyboard.addEventListener('click', function () {
        keyboard.hidden = !keyboard.hidden;
        showKeyboard.setAttribute('aria-expanded', String(!keyboard.hidden));
    });

    // A file from the user goes into the program folder's Tapes/ (so Recent finds it again
    // after a reload) under its own name, made safe for a path, and is opened as a dropped file.
    var KINDS = /\.(tap|tzx|pzx|csw|z80|sna|szx)$/i;
    function safeName(name) {
        var base = name.replace(/[\/\\\0]/g, '_').replace(/^\.+/, '_');
        return base.substring(0, 200) || 'file';
    }
    function openFile(file) {
        if (!vexil.ready) {
            say('Vexilmo is still starting; open the file again in a moment.');
            return;
        }
        if (!KINDS.test(file.name)) {
            say(file.name + ' is not a tape or snapshot Vexilmo opens (.tap .tzx .pzx .csw ' +
                '.z80 .sna .szx).');
            return;
        }
        file.arrayBuffer().then(function (bytes) {
            var path = HOME + '/Tapes/' + safeName(file.name);
            try {
                FS.writeFile(path, new Uint8Array(bytes));
            } catch (err) {
                say(file.name + ' could not be stored: ' + err);
                return;
            }
            say('');
            Module.ccall('vexil_web_open', null, ['string'], [path]);
            store();
            canvas.focus();
        }, function (err) {
            say(file.name + ' could not be read: ' + err);
        });
    }
    var input = document.getElementById('file');
    input.addEventListener('change', function () {
        if (input.files.length) openFile(input.files[0]);
        input.value = '';
    });
    document.addEventListener('dragover', function (e) {
        e.preventDefault();
    });
    document.addEventListener('drop', function (e) {
        e.preventDefault();
        if (e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
    });
})();
