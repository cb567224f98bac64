import { beforeEach, describe, expect, it } from "vitest";
import { dropLibraryItem } from "../src/editor/library/drag";
import { useToasts } from "../src/kit/toast";

const toasts = () => useToasts.getState().list.map((t) => t.text);

beforeEach(() => useToasts.setState({ list: [] }));

describe("library items dropped where they cannot go", () => {
  it.each([
    [{ kind: "effect", effectId: "blur", audio: false }, "Drop an effect on a clip."],
    [{ kind: "transition", transitionId: "cross-dissolve" }, "Drop a transition on a cut in the main track."],
  ] as const)("say so: %j", async (payload, text) => {
    expect(await dropLibraryItem(payload as never, { time: 0 } as never)).toBe(false);
    expect(toasts()).toEqual([text]);
  });
});
