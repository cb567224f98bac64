// Turning whatever a failed call rejected with into a sentence and a code.

/** {code, message}: how every native command body, and the page client itself, fails. */
export interface AppError {
  code: string;
  message: string;
}

export const FALLBACK_MESSAGE = "Something went wrong.";

/** The user-facing text of a failure. */
export function errorMessage(value: unknown): string {
  if (typeof value === "object" && value !== null && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  if (typeof value === "string") return value;
  return FALLBACK_MESSAGE;
}

/** The code of a failure ("cancelled", "conflict", …), or "" when it has none. */
export function errorCode(value: unknown): string {
  if (typeof value === "object" && value !== null && "code" in value) {
    return String((value as { code: unknown }).code);
  }
  return "";
}

export function appError(code: string, message: string): AppError {
  return { code, message };
}
