// A small state store: a value, replaced whole on each change, and its listeners. The app's
// views subscribe to it as to any other page store.

export type Listener<T> = (state: T, previous: T) => void;

export interface Store<T> {
  get(): T;
  set(change: (state: T) => T): void;
  subscribe(listener: Listener<T>): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<Listener<T>>();
  return {
    get: () => state,
    set(change) {
      const next = change(state);
      if (next === state) return;
      const previous = state;
      state = next;
      for (const l of [...listeners]) l(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
