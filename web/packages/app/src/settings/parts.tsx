// The building blocks of every settings page: cards of rows, each row a label, a hint and a control.
import type { ReactNode } from "react";
import { Segmented, Select, Switch } from "../kit/controls";
import { set_pref, usePrefs, type Prefs } from "../prefs/prefs";

export function Group({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="settings-group" aria-label={title}>
      {title && <h3 className="settings-group__title">{title}</h3>}
      <div className="settings-card">{children}</div>
    </section>
  );
}

export function Row({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <span className="settings-row__label">{label}</span>
        {hint !== undefined && hint !== "" && <small className="settings-row__hint">{hint}</small>}
      </div>
      {children !== undefined && <div className="settings-row__control">{children}</div>}
    </div>
  );
}

type BooleanPref = { [K in keyof Prefs]: Prefs[K] extends boolean ? K : never }[keyof Prefs];

/** A row whose switch is a yes-or-no preference; the switch carries the row's label as its name. */
export function PrefSwitch({ pref, label, hint, name }: { pref: BooleanPref; label: string; hint?: string; name?: string }) {
  const on = usePrefs((p) => p[pref]);
  return (
    <Row label={label} hint={hint}>
      <Switch checked={on} label={name ?? label} onChange={(v) => set_pref(pref, v)} />
    </Row>
  );
}

/** A row whose select offers the values of a preference. */
export function PrefSelect<K extends keyof Prefs>({
  pref,
  label,
  hint,
  options,
}: {
  pref: K;
  label: string;
  hint?: string;
  options: readonly { value: Prefs[K] & (string | number); label: string }[];
}) {
  const value = usePrefs((p) => p[pref]) as Prefs[K] & (string | number);
  return (
    <Row label={label} hint={hint}>
      <Select ariaLabel={label} value={value} options={options} onChange={(v) => set_pref(pref, v)} />
    </Row>
  );
}

/** A row whose segmented control offers the values of a preference. */
export function PrefSegmented<K extends keyof Prefs>({
  pref,
  label,
  hint,
  options,
}: {
  pref: K;
  label: string;
  hint?: string;
  options: readonly { value: Prefs[K]; label: string }[];
}) {
  const value = usePrefs((p) => p[pref]);
  return (
    <Row label={label} hint={hint}>
      <Segmented<Prefs[K]> ariaLabel={label} value={value} options={options} onChange={(v) => set_pref(pref, v)} />
    </Row>
  );
}
