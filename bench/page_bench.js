// Installed into the program's page by the benchmark. Times are taken in the page, so
// the driver's own latency is not counted. performance.now() moves in 1 ms steps in
// this engine: a plain loop gives the mean; single calls are timed finer (see isolated).
window.__NIMB_BENCH__ = (() => {
  const bridge = window.__NIMB_BRIDGE__;
  // args is one argument object, or a list of them used in turn.
  const argsAt = (args, i) => (Array.isArray(args) ? args[i % args.length] : args);
  const round = (ms) => Math.round(ms * 1000) / 1000;

  // Back-to-back calls; the native side's arrival times give each call's round trip.
  async function loop(command, args, count) {
    const start = performance.now();
    for (let i = 0; i < count; i++) await bridge.invoke(command, argsAt(args, i));
    return { mean: (performance.now() - start) / count };
  }

  // Calls one at a time with a pause between them, as the page's polls make them. Each
  // starts on a step edge of performance.now(); the part of its last step it did not use
  // is measured by spinning to the next edge, spins counted against a calibrated rate.
  const spinPast = (t) => {
    let spins = 0;
    let n;
    while ((n = performance.now()) === t) spins++;
    return [spins, n];
  };
  const edge = () => spinPast(performance.now())[1];
  const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
  async function isolated(command, args, count) {
    const steps = [];
    const rates = [];
    for (let k = 0; k < 40; k++) {
      const t = edge();
      const [spins, n] = spinPast(t);
      steps.push(n - t);
      rates.push(spins / (n - t));
    }
    const clock = { step: median(steps), rate: median(rates) };
    const times = new Array(count);
    for (let i = 0; i < count; i++) {
      const start = edge();
      await bridge.invoke(command, argsAt(args, i));
      const end = performance.now();
      const [spins] = spinPast(end);
      times[i] = round(end + clock.step - Math.min(spins / clock.rate, clock.step) - start);
    }
    return { times, clock };
  }

  // Keeps `width` calls under way until `count` calls have been answered; latency to the step.
  async function inFlight(command, args, count, width) {
    const times = new Array(count);
    let next = 0;
    const lane = async () => {
      while (next < count) {
        const i = next++;
        const start = performance.now();
        await bridge.invoke(command, argsAt(args, i));
        times[i] = round(performance.now() - start);
      }
    };
    const start = performance.now();
    await Promise.all(Array.from({ length: width }, lane));
    return { times, total: round(performance.now() - start) };
  }

  // Polls as the page does: a step that comes due while the previous call waits is skipped.
  const polls = [];
  const pollArgs = {
    'shell|app_version': () => ({}),
    get_window_cursor_position: () => ({}),
    // A walk step to and fro, so the window stays where it is.
    move_pet_window: (i) => ({ deltaX: i % 2 === 0 ? -3 : 3 }),
  };
  function startPolling(period, commands) {
    for (const command of commands) {
      const state = { command, calls: 0, skipped: 0, failed: 0, busy: false };
      state.timer = setInterval(() => {
        if (state.busy) {
          state.skipped++;
          return;
        }
        state.busy = true;
        bridge
          .invoke(command, pollArgs[command](state.calls++))
          .catch(() => state.failed++)
          .finally(() => (state.busy = false));
      }, period);
      polls.push(state);
    }
  }
  function stopPolling() {
    const counts = polls.map(({ command, calls, skipped, failed }) => ({ command, calls, skipped, failed }));
    for (const p of polls) clearInterval(p.timer);
    polls.length = 0;
    return counts;
  }

  // Stops every timer the page has set (timer ids count up from 1), so that its own polls
  // neither mix with the measured calls nor cost CPU. The page does not get them back.
  function stopPageTimers() {
    const last = setTimeout(() => {}, 0);
    for (let id = 1; id <= last; id++) clearTimeout(id);
  }

  return { loop, isolated, inFlight, startPolling, stopPolling, stopPageTimers };
})();
