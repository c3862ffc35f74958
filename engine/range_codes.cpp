#include "range_codes.h"

#include <algorithm>

#include "kernels.h"

namespace corvan {

bool packBitRow(const unsigned char* codes, int M, unsigned char* row) {
    return kernels().packBitRow(codes, M, row);
}

void spreadBitRow(const unsigned char* row, int M, unsigned char* codes) {
    kernels().spreadBitRow(row, M, codes);
}

void RangeCodes::reset(int M) {
    M_ = M;
    reserved_ = 0;
    bytes_.clear();
    rows_.clear();
}

void RangeCodes::reserve(int sites) {
    reserved_ = sites;
    bytes_.reserve(static_cast<std::size_t>(sites) * bitRowBytes(M_));
    rows_.reserve(static_cast<std::size_t>(sites));
}

void RangeCodes::map(std::size_t bytes) {
    bytes_.resize(bytes);
    bytes_.clear();
}

void RangeCodes::add(const unsigned char* codes) {
    const std::size_t offset = bytes_.size();
    const std::size_t bitBytes = bitRowBytes(M_);
    bytes_.resize(offset + bitBytes);
    if (packBitRow(codes, M_, bytes_.data() + offset)) {
        rows_.push_back({offset, true});
        return;
    }
    bytes_.resize(offset);
    const std::size_t need = offset + static_cast<std::size_t>(M_);
    if (bytes_.capacity() < need) bytes_.reserve(roomForBytes(need));
    bytes_.insert(bytes_.end(), codes, codes + M_);
    rows_.push_back({offset, false});
}

// Room for a row of bytes that needs need: the reserved sites still to come
// as bits, and as many more rows of bytes as there are already, so that
// the room for them doubles (a vector's own growth would double the bits'
// room too, though most panels have a record of more than two alleles in
// a range or none), but never more than all the reserved sites as bytes.
std::size_t RangeCodes::roomForBytes(std::size_t need) const {
    const std::size_t rowBytes = static_cast<std::size_t>(M_);
    const std::size_t later = static_cast<std::size_t>(std::max(reserved_ - sites() - 1, 0));
    const auto byteRows = static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return !row.bits; }));
    const std::size_t room = need + later * bitRowBytes(M_) + byteRows * rowBytes;
    const std::size_t most = static_cast<std::size_t>(reserved_) * rowBytes;
    return most >= need ? std::min(room, most) : room;
}

void RangeCodes::addBits(const unsigned char* row) {
    const std::size_t offset = bytes_.size();
    bytes_.insert(bytes_.end(), row, row + bitRowBytes(M_));
    rows_.push_back({offset, true});
}

const unsigned char* RangeCodes::bytesOf(int site, unsigned char* scratch) const {
    const unsigned char* r = row(site);
    if (!isBits(site)) return r;
    spreadBitRow(r, M_, scratch);
    return scratch;
}

}  // namespace corvan
