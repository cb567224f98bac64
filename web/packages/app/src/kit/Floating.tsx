import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeFloating, type Align, type Anchor } from "./logic";

/** The position of a layer beside its anchor; (−9999, −9999) until it is measured. */
export function useFloatingPosition(anchor: Anchor, align: Align = "start", above = false) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: -9999, top: -9999 });
  const key = JSON.stringify(anchor);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const size = el.getBoundingClientRect();
    setPos(placeFloating(anchor, size, { width: window.innerWidth, height: window.innerHeight }, align, above));
    // The anchor is compared by its content: a fresh but equal object changes nothing.
  }, [key, align, above]);
  return { ref, pos };
}

export interface FloatingProps {
  anchor: Anchor;
  align?: Align;
  above?: boolean;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}

export function Floating({ anchor, align, above, onClose, children, className }: FloatingProps) {
  const { ref, pos } = useFloatingPosition(anchor, align, above);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    const blur = () => close.current();
    // One tick later, so the click that opened the layer does not close it.
    const timer = setTimeout(() => window.addEventListener("pointerdown", outside, true), 0);
    window.addEventListener("keydown", key);
    window.addEventListener("blur", blur);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key);
      window.removeEventListener("blur", blur);
    };
  }, [ref]);
  return createPortal(
    <div ref={ref} className={`floating${className ? ` ${className}` : ""}`} style={{ left: pos.left, top: pos.top }}>
      {children}
    </div>,
    document.body,
  );
}

export function rectOf(el: Element) {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}
