import { useCallback, useEffect, useState } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { AccountsList } from "./AccountsList";
import { loadSocial } from "./store";

/** The "Accounts" sheet: every network with its accounts. */
export function AccountsSheet({ onClose }: { onClose: () => void }) {
  const [failure, setFailure] = useState<string | null>(null);
  const load = useCallback(() => {
    setFailure(null);
    loadSocial().catch((e: unknown) => setFailure(errorMessage(e)));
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
