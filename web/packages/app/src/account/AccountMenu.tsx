import { useState } from "react";
import { DropdownMenu, gap } from "../kit/Menu";
import { tooltipProps } from "../kit/tooltip";
import { accountStore, initials, sign_out_all } from "./accountStore";
import { DeleteAccountSheet } from "./DeleteAccountSheet";

/** The round avatar with the account's menu. */
export function AccountMenu() {
  const user = accountStore((s) => s.user);
  const [deleting, setDeleting] = useState(false);
  const first = user?.name ? user.name : user?.email ? user.email : "Signed in";
  const shown = user?.picture ? null : initials(user);
  return (
    <>
      <DropdownMenu
        align="end"
        trigger={(open, toggle) => (
          <button
            type="button"
            className={`account-avatar${open ? " is-open" : ""}`}
            aria-label={shown ? `${shown}, Account` : "Account"}
            onClick={toggle}
            {...tooltipProps(user?.email || "Account")}
          >
            {/* The name holds the initials it shows, so a user who says what they see reaches it. */}
            {user?.picture ? <img src={user.picture} alt="" referrerPolicy="no-referrer" /> : <span aria-hidden="true">{shown}</span>}
          </button>
        )}
        items={[
          { label: first, icon: "user", note: true },
          gap,
          { label: "Sign out", onSelect: () => void sign_out_all() },
          { label: "Delete account", onSelect: () => setDeleting(true) },
        ]}
      />
      {deleting && <DeleteAccountSheet onClose={() => setDeleting(false)} />}
    </>
  );
}
