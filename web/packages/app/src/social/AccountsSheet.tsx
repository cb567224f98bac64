import { useCallback, useEffect, useState } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { AccountsList } from "./AccountsList";
import { refreshAccounts, useSocial } from "./store";

/**
 * The "Accounts" sheet: every network with its accounts. What the store holds shows at once; the
 * list is asked again behind it. A failure is shown only when there is nothing to show.
 */
export function AccountsSheet({ onClose }: { onClose: () => void }) {
  const [failure, setFailure] = useState<string | null>(null);
  const load = useCallback(() => {
    setFailure(null);
    refreshAccounts().catch((e: unknown) => {
      if (!useSocial.getState().loaded) setFailure(errorMessage(e));
    });
  }, []);
  useEffect(load, [load]);
  return (
    <Sheet label="Accounts" width={560} onClose={onClose} className="social-sheet">
      <h2>Accounts</h2>
      <p>Fennlow keeps each sign-in in this computer's keychain. Disconnecting signs Fennlow out there too.</p>
      {failure === null ? (
        <AccountsList />
      ) : (
        <div className="social-load-failure">
          <p className="social-error" role="alert">
            {failure}
          </p>
          <Button variant="secondary" size="s" onClick={load}>
            Try again
          </Button>
        </div>
      )}
    </Sheet>
  );
}
