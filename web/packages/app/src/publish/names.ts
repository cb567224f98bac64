// Names and pictures the publish sheet shows.
import { last_path_part } from "@fennlow/engine";
import { backend } from "../backend";
import { providerOf } from "../social/providers";

/** A network's name as the user knows it. */
export const nameOf = (network: string) => providerOf(network)?.name ?? network;
export const baseName = (path: string) => last_path_part(path) || path;
/** A cover frame's address: a file the native side serves, or a picture inline. */
export const frameSrc = (frame: string) => (frame.startsWith("data:") ? frame : backend.fileSrc(frame));
