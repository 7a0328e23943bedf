/*
 * Gathers a header block by block until one holds the END card, and hands out its cards as slices
 * of the joined text. readFitsHeader tests only the newly read block, so earlier ones are not
 * searched again. The slices are cut by textAt as views into the caller's text, and hold only
 * while that text is unchanged.
 */
#include "header/fits_header.h"

#include <string>

namespace fitsfloat {
namespace {

bool holdsEndCard(std::string_view block) {
  for (int64_t card = 1; card <= kCardsPerBlock; ++card) {
    if (isEndCard(textAt(block, cardStart(card), kCardSize))) return true;
  }
  return false;
}

}  // namespace

bool isEndCard(std::string_view card) {
  if (card.substr(0, 3) != "END") return false;
  if (card.size() == 3) return true;
  const char fourth = card[3];
  const bool keywordCharacter = (fourth >= 'A' && fourth <= 'Z') ||
                                (fourth >= '0' && fourth <= '9') || fourth == '-' || fourth == '_';
  return !keywordCharacter;
}

std::string_view textAt(std::string_view text, int64_t position, int64_t length) {
  if (position < 1 || length <= 0) return {};
  // Unsigned only after the check above, since position 0 would wrap to a huge offset.
  auto offset = static_cast<uint64_t>(position - 1);
  if (offset >= text.size()) return {};
  return text.substr(offset, static_cast<size_t>(length));
}

std::string_view cardText(const FitsHeader& header, int64_t card) {
  return textAt(header.text, cardStart(card), kCardSize);
}

Status readFitsHeader(File& input, uint64_t offset, FitsHeader* header) {
  header->text.clear();
  header->cardCount = 0;
  char block[kBlockSize];
  for (int64_t blocks = 0;; ++blocks) {
    if (blocks == kMaxHeaderBlocks) {
      return Status::Error("has no END card in its first " + std::to_string(kMaxHeaderBlocks) +
                           " header blocks");
    }
    size_t got = 0;
    Status read = input.readAt(offset + header->text.size(), block, sizeof block, &got);
    if (!read.ok()) return Status::Error("cannot be read: " + read.message());
    // An empty block can hold no END card, and every later one would be empty
    // too: the header has ended without one.
    if (got == 0) return Status::Error("ends before the END card of its header");
    std::string_view blockText(block, got);
    header->text.append(blockText);
    // Counted in full even for a short block, so that dataStart falls on a block boundary; cards
    // past the text read as empty.
    header->cardCount += kCardsPerBlock;
    if (holdsEndCard(blockText)) return Status::OK();
  }
}

}  // namespace fitsfloat
