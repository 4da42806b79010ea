// The replace question's policy, shared by the front ends: answers
// remembered for the run (Yes to All, No to All, or the script's Overwrite)
// answer without asking, and each choice of the question has one effect.
#pragma once

// The choices of the replace question (the replace dialog's results).
enum ReplaceChoice : int {
  REPLACE_NOT_SHOWN = 0,
  REPLACE_YES = 1,
  REPLACE_NO = 2,
  REPLACE_YES_TO_ALL = 3,
  REPLACE_RENAME = 4,
  REPLACE_CANCEL = 5,
  REPLACE_NO_TO_ALL = 6,
};

// The choice remembered answers make: true with choice set (REPLACE_YES
// after Yes to All, REPLACE_NO after No to All), false when the user is to be
// asked.
bool RememberedReplaceChoice(bool overwriteAll, bool skipAll, int& choice);

// What a choice does. Answer is the engine's ('Y' replace, 'N' skip, 'R'
// renamed, 'C' cancel; the answer given when the question could not be
// shown); Yes to All and No to All are remembered in overwriteAll / skipAll.
struct ReplaceDecision {
  char Answer;
  // Clear the existing file's attributes, so that a read-only one can be
  // replaced.
  bool ClearAttributes;
  // Ask for the new name: given, the answer is 'R'; cancelled, the question
  // is asked again.
  bool AskNewName;
  // The run stops.
  bool Cancel;
};
ReplaceDecision DecideReplace(int choice, char answer, bool& overwriteAll, bool& skipAll);
