// For server renders in tests: a server render reads a store's initial state, so stores made
// through this "zustand" hand it their present one. Use as
//   vi.mock("zustand", async (original) => (await import("./present_stores")).presentStores(original));
import type { StateCreator } from "zustand";

export async function presentStores(importOriginal: <T>() => Promise<T>) {
  const real = await importOriginal<typeof import("zustand")>();
  const { createStore } = await import("zustand/vanilla");
  return {
    ...real,
    create: (init: StateCreator<unknown>) => {
      const api = createStore(init);
      api.getInitialState = api.getState;
      return Object.assign((selector?: (s: unknown) => unknown) => real.useStore(api, selector as never), api);
    },
  };
}
