// The JavaScript face of the WebAssembly build (bindings.cpp): compile, check,
// list and run a script. The page and the node tests use it alike.
//
//   const tarvex = await TarvexPlayground.load(createTarvexModule);   // page
//   const tarvex = await require('./tarvex.js').load(require('./tarvexwasm.js'));  // node
//   tarvex.compile(script)  -> {status, lines, linesBytes, image, imageBytes, heapBytes, heapShare, sizeLine}
//   tarvex.check(script)    -> [{line, column, severity, code, message}, ...]
//   tarvex.listing(script, name) -> {status, text}
//   tarvex.run(script, modelText, maxSteps)
//                           -> {status, output, outputBytes, message, trace, traceRecords, steps, calls, notes}
//
// A script is a string (sent as UTF-8) or a Uint8Array of the file's bytes.
(function (root) {
  'use strict';

  function wrap(Module) {
    const compileCall = Module.cwrap('tarvex_compile', 'number', ['number', 'number']);
    const checkCall = Module.cwrap('tarvex_check', 'number', ['number', 'number']);
    const listingCall = Module.cwrap('tarvex_listing', 'number', ['number', 'number', 'number']);
    const runCall = Module.cwrap('tarvex_run', 'number', ['number', 'number', 'number', 'number']);
    const imageData = Module.cwrap('tarvex_image_data', 'number', []);
    const imageSize = Module.cwrap('tarvex_image_size', 'number', []);
    const linesData = Module.cwrap('tarvex_lines_data', 'number', []);
    const linesSize = Module.cwrap('tarvex_lines_size', 'number', []);
    const outputData = Module.cwrap('tarvex_output_data', 'number', []);
    const outputSize = Module.cwrap('tarvex_output_size', 'number', []);
    const encoder = new TextEncoder();

    function bytesOf(script) {
      return typeof script === 'string' ? encoder.encode(script) : script;
    }

    // Copies [bytes] into the module's memory (with a closing 0 byte, so
    // that a text reads as a C string too), calls [body] with the address
    // and frees the copy.
    function withBytes(bytes, body) {
      const address = Module._malloc(bytes.length + 1);
      try {
        Module.HEAPU8.set(bytes, address);
        Module.HEAPU8[address + bytes.length] = 0;
        return body(address, bytes.length);
      } finally {
        Module._free(address);
      }
    }

    function answer(address) {
      return JSON.parse(Module.UTF8ToString(address));
    }

    function copyOut(address, size) {
      return Module.HEAPU8.slice(address, address + size);
    }

    return {
      compile(script) {
        const result = withBytes(bytesOf(script), (address, length) => answer(compileCall(address, length)));
        result.image = copyOut(imageData(), imageSize());
        result.linesBytes = copyOut(linesData(), linesSize());
        return result;
      },
      check(script) {
        return withBytes(bytesOf(script), (address, length) => answer(checkCall(address, length))).findings;
      },
      listing(script, name) {
        return withBytes(bytesOf(script), (address, length) =>
          withBytes(encoder.encode(name || 'script.bas'), (nameAddress) =>
            answer(listingCall(address, length, nameAddress))));
      },
      run(script, modelText, maxSteps) {
        const result = withBytes(bytesOf(script), (address, length) =>
          withBytes(encoder.encode(modelText || ''), (modelAddress) =>
            answer(runCall(address, length, modelAddress, maxSteps || 0))));
        result.outputBytes = copyOut(outputData(), outputSize());
        return result;
      },
    };
  }

  async function load(factory, options) {
    return wrap(await factory(options || {}));
  }

  const api = { load, wrap };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.TarvexPlayground = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
