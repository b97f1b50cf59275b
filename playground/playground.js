// The playground page: an editor with highlighting and underlined findings,
// the compiler's lines and the checker's findings, the annotated listing, the
// image size against the device's heap, and a run in the simulator with a
// device model. Every answer comes from the WebAssembly build of the tools'
// libraries (tarvex.js); this file only lays them out.
//
// The address carries the script and the model: ?src=<URL-encoded script>
// &model=<URL-encoded model>. After loading, the page compiles, checks,
// lists and runs once, and then sets data-state="ready" on <body>; while a
// run goes on, data-run is "running", then "done".
(function () {
  'use strict';

  // The device's heap: 64 KiB less the 1,024 bytes below the object area.
  const HEAP_BYTES = 64512;
  const SCRIPT_NAME = 'script.bas';

  const DEFAULT_SCRIPT = [
    '#Tarvex 2',
    '! Sums the squares of 1 to 5 and opens the target.',
    'function square(x)',
    '  return x * x',
    'end',
    '',
    'total = 0',
    'for i = 1 to 5',
    '  total = total + square(i)',
    'next',
    'print "sum of squares: ", total',
    't = target_open(swd, stm32f4, 0)',
    'print "target handle: ", t',
    '',
  ].join('\n');

  const DEFAULT_MODEL = JSON.stringify({
    tarvexModel: 1,
    assume: ['print'],
    calls: { target_open: { always: 1 } },
  }, null, 2);

  const $ = (id) => document.getElementById(id);
  const source = $('source');
  const highlight = $('highlight');
  const model = $('model');
  let tarvex = null;
  let rules = [];
  let findings = [];

  // A parameter of the address, decoded with decodeURIComponent alone, so
  // that a "+" in a hand-written link stays a "+" (an operator of the
  // language), never a space.
  function parameter(name) {
    const query = window.location.search.replace(/^\?/, '');
    for (const part of query.split('&')) {
      const equals = part.indexOf('=');
      const key = equals < 0 ? part : part.slice(0, equals);
      if (key !== name) continue;
      try {
        return decodeURIComponent(equals < 0 ? '' : part.slice(equals + 1));
      } catch (e) {
        return null;
      }
    }
    return null;
  }

  function shareAddress() {
    const base = window.location.href.replace(/[?#].*$/, '');
    let address = base + '?src=' + encodeURIComponent(source.value);
    if (model.value.trim() !== '') address += '&model=' + encodeURIComponent(model.value);
    return address;
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The index in [line] of the character at byte column [column] (1-based):
  // the tools count columns in bytes of UTF-8, the page in characters.
  function characterIndex(line, column) {
    let bytes = 0;
    let index = 0;
    for (const character of line) {
      if (bytes >= column - 1) break;
      const code = character.codePointAt(0);
      bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
      index += character.length;
    }
    return index;
  }

  // The columns a finding underlines on its line: from its column to the end
  // of the word or number there (a minus sign included), one character at least.
  function findingSpan(line, finding) {
    const start = characterIndex(line, finding.column);
    let end = start;
    if (line[end] === '-') ++end;
    while (end < line.length && /[A-Za-z0-9_$]/.test(line[end])) ++end;
    if (end === start) end = Math.min(start + 1, line.length);
    return [start, end];
  }

  // The editor's coloured copy: one scope class per character, findings
  // underlined with their message as the title, and the message after the
  // end of the line.
  function paintEditor() {
    const text = source.value;
    const lines = text.split('\n');
    const scopes = TarvexHighlight.scopeLines(rules, text);
    const byLine = new Map();
    for (const f of findings) {
      if (!byLine.has(f.line)) byLine.set(f.line, []);
      byLine.get(f.line).push(f);
    }
    const html = lines.map((line, index) => {
      const marks = new Array(line.length).fill(null);
      const onLine = byLine.get(index + 1) || [];
      for (const f of onLine) {
        const [start, end] = findingSpan(line, f);
        for (let i = start; i < end; ++i) if (!marks[i]) marks[i] = f;
      }
      let out = '';
      let i = 0;
      while (i < line.length) {
        const cls = TarvexHighlight.scopeClass(scopes[index][i]);
        const mark = marks[i];
        let j = i + 1;
        while (j < line.length && TarvexHighlight.scopeClass(scopes[index][j]) === cls && marks[j] === mark) ++j;
        let piece = TarvexHighlight.escapeHtml(line.slice(i, j));
        if (cls) piece = `<span class="${cls}">${piece}</span>`;
        if (mark) {
          piece = `<span class="finding-${mark.severity}" title="${TarvexHighlight.escapeHtml(mark.message)}">${piece}</span>`;
        }
        out += piece;
        i = j;
      }
      if (onLine.length > 0) {
        // A finding at the end of the line still gets a mark to underline.
        const atEnd = onLine.find((f) => characterIndex(line, f.column) >= line.length);
        if (atEnd) {
          const f = atEnd;
          out += `<span class="finding-${f.severity}" title="${TarvexHighlight.escapeHtml(f.message)}"> </span>`;
        }
        const worst = onLine.some((f) => f.severity === 'error') ? 'error' : 'warning';
        out += `<span class="finding-message ${worst}">    ${TarvexHighlight.escapeHtml(onLine.map((f) => f.message).join('; '))}</span>`;
      }
      return out;
    });
    highlight.innerHTML = html.join('\n') + '\n';
    syncScroll();
  }

  function syncScroll() {
    highlight.scrollTop = source.scrollTop;
    highlight.scrollLeft = source.scrollLeft;
  }

  function goToLine(line, column) {
    const lines = source.value.split('\n');
    let offset = 0;
    for (let i = 0; i < line - 1 && i < lines.length; ++i) offset += lines[i].length + 1;
    if (line - 1 < lines.length) offset += characterIndex(lines[line - 1], column);
    source.focus();
    source.setSelectionRange(offset, offset);
  }

  function showDiagnostics(compiled) {
    const pane = $('diagnostics');
    pane.textContent = '';
    const status = element('div', 'compiler-lines');
    const statusText = ['compiled', 'compiled with warnings', 'failed: no image'][compiled.status] || 'status';
    status.appendChild(element('div', 'note', `tarvexc: exit status ${compiled.status} (${statusText})`));
    for (const line of compiled.lines) status.appendChild(element('div', 'diagnostic', line));
    pane.appendChild(status);
    pane.appendChild(element('div', 'note', findings.length === 0 ? 'tarvexcheck: no findings'
      : `tarvexcheck: ${findings.length} finding${findings.length === 1 ? '' : 's'}`));
    for (const f of findings) {
      const row = element('div', `diagnostic ${f.severity}`);
      row.appendChild(element('span', 'place', `${SCRIPT_NAME}:${f.line}:${f.column}: `));
      row.appendChild(element('span', 'severity', f.severity));
      row.appendChild(document.createTextNode(`: ${f.message} [${f.code}]`));
      row.addEventListener('click', () => goToLine(f.line, f.column));
      pane.appendChild(row);
    }
  }

  function showSize(compiled) {
    const size = $('size');
    if (compiled.status === 2 || compiled.heapBytes === undefined) {
      size.textContent = 'no image';
      size.className = 'size';
      $('heap-meter').value = 0;
      return;
    }
    size.textContent = `image ${compiled.imageBytes} bytes; heap ${compiled.heapBytes} of ` +
      `${HEAP_BYTES.toLocaleString('en')} bytes (${compiled.heapShare})`;
    size.title = compiled.sizeLine;
    size.className = compiled.heapBytes > HEAP_BYTES ? 'size over' : 'size';
    $('heap-meter').value = Math.min(compiled.heapBytes, HEAP_BYTES);
    $('heap-meter').title = compiled.sizeLine;
  }

  // Shows a failure of the module itself (it reports every fault of a script
  // as a line or a finding; this is for what should never happen).
  function internalFailure(pane, error) {
    $(pane).textContent = 'Internal failure of the WebAssembly module: ' + error;
  }

  // Compile, check and list the editor's script.
  function analyse() {
    try {
      return analyseScript();
    } catch (error) {
      internalFailure('diagnostics', error);
      return null;
    }
  }

  function analyseScript() {
    const script = source.value;
    const compiled = tarvex.compile(script);
    findings = tarvex.check(script);
    showDiagnostics(compiled);
    showSize(compiled);
    $('listing').textContent = tarvex.listing(script, SCRIPT_NAME).text;
    paintEditor();
    window.history.replaceState(null, '', shareAddress());
    return compiled;
  }

  const RUN_ENDS = {
    0: 'ran to the end',
    1: 'ran to the end with notes',
    2: 'could not run',
    3: 'uncaught script error',
    4: 'stopped by the simulator',
  };

  // Runs go to a worker (runWorker.js), so that a long run leaves the page
  // responsive and Stop can end it; where a worker cannot start, the run
  // happens on the page's thread. <body data-run> is "running" meanwhile.
  let worker = null;
  let runCount = 0;
  let runDone = null;

  function startWorker() {
    try {
      worker = new Worker('runWorker.js');
    } catch (error) {
      worker = null;
      return;
    }
    worker.onmessage = (event) => {
      if (event.data.id !== runCount || !runDone) return;
      const done = runDone;
      runDone = null;
      done(event.data);
    };
  }

  function runInWorker(script, modelText, steps) {
    return new Promise((resolve) => {
      runDone = resolve;
      worker.postMessage({ id: ++runCount, script, model: modelText, maxSteps: steps });
    });
  }

  function stopRun() {
    if (!runDone || !worker) return;
    worker.terminate();
    const done = runDone;
    runDone = null;
    startWorker();
    done({ stopped: true });
  }

  async function runScript() {
    if (runDone) stopRun();
    const steps = Number($('max-steps').value) || 0;
    const script = source.value;
    const modelText = model.value.trim();
    document.body.dataset.run = 'running';
    $('stop-button').disabled = !worker;
    $('run-output').textContent = 'running...';
    $('trace').textContent = '';
    $('trace-count').textContent = '';
    let answer;
    if (worker) {
      answer = await runInWorker(script, modelText, steps);
    } else {
      try {
        answer = { result: tarvex.run(script, modelText, steps) };
      } catch (error) {
        answer = { error: String(error) };
      }
    }
    $('stop-button').disabled = true;
    if (answer.stopped) $('run-output').textContent = '[stopped in the page]\n';
    else if (answer.error) internalFailure('run-output', answer.error);
    else showRun(answer.result);
    window.history.replaceState(null, '', shareAddress());
    if (!runDone) document.body.dataset.run = 'done';
  }

  function showRun(result) {
    let text = result.output;
    if (text !== '' && !text.endsWith('\n')) text += '\n';
    if (result.message) text += result.message + '\n';
    text += `[exit status ${result.status}: ${RUN_ENDS[result.status] || ''}` +
      (result.steps !== undefined ? `; ${result.steps} instructions, ${result.calls} calls` : '') + ']\n';
    $('run-output').textContent = text;
    $('trace').textContent = result.trace.map((record) => JSON.stringify(record)).join('\n');
    $('trace-count').textContent = result.traceRecords > result.trace.length
      ? `(the first ${result.trace.length} of ${result.traceRecords} records)`
      : `(${result.traceRecords} record${result.traceRecords === 1 ? '' : 's'})`;
  }

  let pending = null;
  function analyseSoon() {
    paintEditor();
    if (pending) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = null;
      analyse();
    }, 250);
  }

  async function start() {
    const started = performance.now();
    const src = parameter('src');
    const modelText = parameter('model');
    source.value = src !== null ? src : DEFAULT_SCRIPT;
    model.value = modelText !== null ? modelText : (src !== null ? '' : DEFAULT_MODEL);
    rules = TarvexHighlight.compile(globalThis.tarvexGrammar);
    paintEditor();
    // The run worker loads its own module meanwhile.
    startWorker();
    try {
      tarvex = await TarvexPlayground.load(createTarvexModule);
    } catch (e) {
      $('diagnostics').textContent = 'The WebAssembly module did not load: ' + e;
      document.body.dataset.state = 'failed';
      return;
    }
    const moduleReady = Math.round(performance.now() - started);
    analyse();
    const analysed = Math.round(performance.now() - started);
    await runScript();
    const elapsed = Math.round(performance.now() - started);
    $('timing').textContent = `module ready after ${moduleReady} ms, compiled, checked and listed after ` +
      `${analysed} ms, run after ${elapsed} ms`;
    document.body.dataset.moduleReadyMs = String(moduleReady);
    document.body.dataset.analysedMs = String(analysed);
    document.body.dataset.firstResultMs = String(elapsed);
    const menu = $('examples');
    for (const [index, example] of (globalThis.tarvexExamples || []).entries()) {
      const option = element('option', '', example.name + (example.model ? ' (with its model)' : ''));
      option.value = String(index);
      menu.appendChild(option);
    }
    menu.addEventListener('change', () => {
      const example = globalThis.tarvexExamples[Number(menu.value)];
      if (!example) return;
      source.value = example.script;
      model.value = example.model;
      source.scrollTop = 0;
      analyse();
      runScript();
      menu.value = '';
    });
    for (const id of ['compile-button', 'run-button', 'share-button', 'examples']) $(id).disabled = false;
    source.addEventListener('input', analyseSoon);
    source.addEventListener('scroll', syncScroll);
    model.addEventListener('input', () => window.history.replaceState(null, '', shareAddress()));
    source.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') {
        event.preventDefault();
        source.setRangeText('  ', source.selectionStart, source.selectionEnd, 'end');
        analyseSoon();
      }
    });
    $('compile-button').addEventListener('click', analyse);
    $('run-button').addEventListener('click', runScript);
    $('stop-button').addEventListener('click', stopRun);
    $('share-button').addEventListener('click', () => {
      const address = shareAddress();
      if (navigator.clipboard) navigator.clipboard.writeText(address).catch(() => {});
      window.history.replaceState(null, '', address);
    });
    document.body.dataset.state = 'ready';
  }

  start();
})();
