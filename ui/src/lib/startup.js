// How the window follows the program's start: the start-up state is asked
// again until it is ready or failed (every second for the first two minutes,
// then every ten seconds), and a card whose command answered that Corvantis
// is still starting asks again a second later, for a minute at most. Pure.

export function startupPollDelay(status, elapsedMs) {
  if (status && (status.ready || status.failed)) return null;
  return elapsedMs < 120000 ? 1000 : 10000;
}

export function startingRetryDelay(attempt) {
  return attempt < 60 ? 1000 : null;
}
