import { useState } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { delete_account } from "./accountStore";

/** Asks before the account is removed for good. */
export function DeleteAccountSheet({ onClose }: { onClose: () => void }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setError(null);
    setRunning(true);
    try {
      await delete_account();
    } catch (e) {
      setError(errorMessage(e));
      setRunning(false);
    }
  };
  return (
    <Sheet label="Delete account" width={440} onClose={running ? undefined : onClose}>
      <div className="account-delete">
        <h2>Delete your Fennlow account?</h2>
        <p>
          Your account is removed for good and you are signed out. Your projects stay on this computer, and the copies in Tessarin Drive
          stay there too. Your Tessarin account is not touched.
        </p>
        {error && (
          <p className="signin-error" role="alert">
            {error}
          </p>
        )}
        <div className="account-delete__buttons">
          <Button variant="quiet" disabled={running} onClick={onClose}>
            Keep my account
          </Button>
          <Button variant="primary" disabled={running} onClick={() => void remove()}>
            {running ? "Deleting" : "Delete account"}
          </Button>
        </div>
      </div>
    </Sheet>
  );
}
