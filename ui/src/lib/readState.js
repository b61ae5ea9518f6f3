// The state of one read of the back end: under way, done, or failed with the back end's reason.
export const reading = Object.freeze({ status: 'loading', error: null });
export const readDone = Object.freeze({ status: 'ready', error: null });
export const readFailed = (error) => Object.freeze({ status: 'failed', error: String(error) });
