// A name typed in place of a tile's or a bin's name.
import { useRef, useState } from "react";

/** A name field: Enter or leaving commits, Escape cancels (answers null). */
export function RenameField({ value, onDone }: { value: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(value);
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      className="fen-input mb-rename"
      aria-label="Name"
      autoFocus
      value={text}
      onPointerDown={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.currentTarget.value)}
      onFocus={(e) => e.currentTarget.select()}
      onBlur={() => finish(text)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") finish(null);
      }}
    />
  );
}
