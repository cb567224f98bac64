// The test page of the compositor alone, small enough for the desktop program's test hook.
import { previewCheck } from "./check";

(globalThis as Record<string, unknown>).__fennlowPreviewCheck = previewCheck;
