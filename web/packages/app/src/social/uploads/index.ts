// The uploads list: one row per job and the posts screen's card.
export { UploadRow } from "./UploadRow";
export { UploadsCard } from "./UploadsCard";
export { cardJobs, uploadActions, uploadPercent, uploadStateText, uploadTimeText } from "./rows";
