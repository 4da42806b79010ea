/*
 * Turns the remembered answers, or a choice of the replace question, into the engine's answer
 * letter and its follow-up actions; only the To All choices set the remembered flags.
 */
#include "shell/core/replace_policy.h"

bool RememberedReplaceChoice(bool overwriteAll, bool skipAll, int& choice) {
  // overwriteAll is tested first, so with both flags set the choice is REPLACE_YES.
  if (overwriteAll) {
    choice = REPLACE_YES;
    return true;
  }
  if (skipAll) {
    choice = REPLACE_NO;
    return true;
  }
  return false;
}

ReplaceDecision DecideReplace(int choice, char answer, bool& overwriteAll, bool& skipAll) {
  switch (choice) {
    case REPLACE_YES_TO_ALL:
      overwriteAll = true;
      return {'Y', true, false, false};
    case REPLACE_YES:
      return {'Y', true, false, false};
    case REPLACE_NO_TO_ALL:
      skipAll = true;
      return {'N', false, false, false};
    case REPLACE_NO:
      return {'N', false, false, false};
    case REPLACE_RENAME:
      return {'R', false, true, false};
    case REPLACE_CANCEL:
      return {'C', false, false, true};
    // Any other choice, REPLACE_NOT_SHOWN included, passes the caller's answer through with no
    // action.
    default:
      return {answer, false, false, false};
  }
}
