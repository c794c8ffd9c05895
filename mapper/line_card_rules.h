// What the mapper makes of a line card's reported facts: 4-wire splitter cards,
// outdated firmware, 16-pair blocks, and the table widths that follow.
#pragma once

namespace LineCardRules {

// A splitter card drives each pair on four wires.
constexpr int kFourWiresPerPair = 4;
// Firmware below 1.3 lacks what the mapper relies on; the user is sent to the updater.
constexpr int kFirstCurrentFirmware = 0x13;
// 16-pair splitter blocks are shown in rows of 8 and cannot be listened on.
constexpr int kSplitterBlockPairs = 16;
constexpr int kSplitterTableWidth = 8;
constexpr int kTableWidth = 10;

constexpr bool isFourWireCard(int wiresPerPair) { return wiresPerPair == kFourWiresPerPair; }
constexpr bool needsFirmwareUpgrade(int firmwareVersion)
{
    return firmwareVersion < kFirstCurrentFirmware;
}
constexpr bool isSplitterBlock(int blockPairCount) { return blockPairCount == kSplitterBlockPairs; }
// The listener table is always 10 wide and refuses splitter blocks.
constexpr bool listenerAccepts(int blockPairCount) { return !isSplitterBlock(blockPairCount); }
// Talker table width once a card of this block size has been counted.
constexpr int talkerTableWidth(int blockPairCount)
{
    return isSplitterBlock(blockPairCount) ? kSplitterTableWidth : kTableWidth;
}

} // namespace LineCardRules
