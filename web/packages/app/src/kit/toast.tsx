import { create } from "zustand";
import { Button } from "./Button";
import { Icon } from "./Icon";
import { toastDuration, withToast, type ToastTone } from "./logic";
import { Sentence } from "./bidi";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
  icon?: string;
  action?: ToastAction;
  leaving?: boolean;
}

export const useToasts = create<{ list: Toast[] }>(() => ({ list: [] }));

let nextId = 1;
const EXIT_MS = 200;

/** Shows a short message at the bottom of the window. */
export function toast(text: string, options: { tone?: ToastTone; icon?: string; action?: ToastAction; ms?: number } = {}): number {
  const tone = options.tone ?? "info";
  const item: Toast = { id: nextId++, text, tone, icon: options.icon, action: options.action };
  useToasts.setState((s) => ({ list: withToast(s.list, item) }));
  setTimeout(
    () => {
      useToasts.setState((s) => ({ list: s.list.map((t) => (t.id === item.id ? { ...t, leaving: true } : t)) }));
      setTimeout(() => useToasts.setState((s) => ({ list: s.list.filter((t) => t.id !== item.id) })), EXIT_MS);
    },
    toastDuration(tone, options.ms),
  );
  return item.id;
}

const TONE_ICON: Record<ToastTone, string> = { error: "warning", success: "check-circle", info: "info" };

export function ToastHost() {
  const list = useToasts((s) => s.list);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={`fen-toast toast fen-toast--${t.tone}`} {...(t.leaving ? { "data-leaving": "" } : {})}>
          <Icon name={t.icon ?? TONE_ICON[t.tone]} size={20} />
          <span>
            <Sentence text={t.text} />
          </span>
          {t.action && (
            <Button variant="ghost" size="s" onClick={t.action.run}>
              {t.action.label}
            </Button>
          )}
        </div>
      ))}
    </div>
  );
}
