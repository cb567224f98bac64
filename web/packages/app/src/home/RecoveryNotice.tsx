import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { discardRecoveryCopy, recoveryOffer, restoreRecoveryCopy, savedAtText } from "../project/recovery";
import { Name } from "../kit/bidi";

/** Offers the edits that a crash left unsaved. */
export function RecoveryNotice() {
  const offer = recoveryOffer((s) => s.offer);
  if (!offer) return null;
  return (
    <section className="recovery-notice" role="alert">
      <Icon name="warning" size={22} />
      <div className="recovery-notice__text">
        <strong>
          Fennlow closed before your changes to <Name>{offer.name}</Name> were saved.
        </strong>
        <span>A copy from {savedAtText(offer.savedAt)} is safe.</span>
      </div>
      <Button variant="ghost" onClick={() => void discardRecoveryCopy()}>
        Discard
      </Button>
      <Button variant="primary" onClick={() => void restoreRecoveryCopy()}>
        Restore changes
      </Button>
    </section>
  );
}
