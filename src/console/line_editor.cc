#include "console/line_editor.h"

#include "console/typed_line.h"

namespace fitsfloat {

void LineEditor::clear() {
  line_.clear();
  characterSizes_.clear();
}

bool LineEditor::take(const Key& key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      // A character that does not fit whole is not taken at all, so the line
      // never ends in half a character.
      if (line_.size() + key.character.size() > kMaxLineBytes) return false;
      line_ += key.character;
      characterSizes_.push_back(static_cast<uint8_t>(key.character.size()));
      screen_.writeText(key.character);
      return false;
    case Key::Kind::kBackspace:
      if (line_.empty()) return false;
      line_.resize(line_.size() - characterSizes_.back());
      characterSizes_.pop_back();
      screen_.eraseBack();
      return false;
    case Key::Kind::kEnter:
      screen_.endLine();
      return true;
  }
  return false;
}

}  // namespace fitsfloat
