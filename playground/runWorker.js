// Runs scripts in the simulator off the page's thread, so that a long run
// (a polling loop up to its step limit) leaves the page responsive and can be
// stopped: the page ends this worker and starts another.
//   message in:  {id, script, model, maxSteps}
//   message out: {id, result} or {id, error}
/* global importScripts, TarvexPlayground, createTarvexModule */
'use strict';

importScripts('tarvexwasm.js', 'tarvex.js');
const ready = TarvexPlayground.load(createTarvexModule);

self.onmessage = async (event) => {
  const { id, script, model, maxSteps } = event.data;
  try {
    const tarvex = await ready;
    self.postMessage({ id, result: tarvex.run(script, model, maxSteps) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
