// The free-chunk tree of an extent.
#include "chunk_tree.h"

#include "return_codes.h"

namespace xk {
namespace {

// Keeps the free storage of an extent as a tree whose nodes lie inside the free chunks themselves.
// Allocation walks down to a small chunk that still fits and splits it or takes it whole; freeing
// removes the adjoining chunks from the tree and inserts the merged one. Both rely on the same two
// orders, addresses from left to right and sizes not growing downwards, which the Tree operations
// restore after each change. The inspection walk only reads and reports whether those orders hold.
constexpr uint32_t kMinChunk = 12;

struct FreeChunk {
  uint32_t size;
  uint32_t left;   // lower addresses
  uint32_t right;  // higher addresses
};
static_assert(sizeof(FreeChunk) == 12);

class Tree {
 public:
  explicit Tree(uint8_t* base) : base_(base) {}
  FreeChunk& at(uint32_t off) const { return *reinterpret_cast<FreeChunk*>(base_ + off); }
  // Offset 0 counts as size 0, so a missing child never fits a request and never rises in lower.
  uint32_t size(uint32_t off) const { return off == 0 ? 0 : at(off).size; }

  // Merges the two subtrees of the node at *link into its place.
  void remove(uint32_t* link) const {
    uint32_t l = at(*link).left;
    uint32_t r = at(*link).right;
    *lower(link, l, r, 0) = 0;
  }

  // The node at *link has become smaller: sift it down to where its children fit below it.
  void demote(uint32_t* link) const {
    // Equal sizes may stay below the node. If it shrank to 20 above children of 60 and 40, the 60
    // moves up first, then the walk compares that chunk's right child with the 40.
    uint32_t node = *link;
    uint32_t l = at(node).left;
    uint32_t r = at(node).right;
    uint32_t* p = lower(link, l, r, at(node).size);
    *p = node;
    at(node).left = l;
    at(node).right = r;
  }

  void insert(uint32_t* root, uint32_t offset, uint32_t sz) const {
    // Passes the nodes at least as large as the new chunk, so what hangs at the stopping link is
    // smaller and may go below it.
    uint32_t* p = root;
    while (*p != 0 && at(*p).size >= sz) p = *p > offset ? &at(*p).left : &at(*p).right;
    uint32_t sub = *p;
    *p = offset;
    at(offset).size = sz;
    uint32_t* l = &at(offset).left;
    uint32_t* r = &at(offset).right;
    // Splits that subtree by address: nodes below the offset are strung along the left side, the
    // others along the right, each keeping its outer subtree.
    while (sub != 0) {
      if (sub < offset) {
        *l = sub;
        l = &at(sub).right;
        sub = at(sub).right;
      } else {
        *r = sub;
        r = &at(sub).left;
        sub = at(sub).left;
      }
    }
    *l = 0;
    *r = 0;
  }

 private:
  // Lifts the larger of two subtrees into *p, along its inner spine, while either is larger
  // than floor; returns the link where the walk stopped.
  uint32_t* lower(uint32_t* p, uint32_t& l, uint32_t& r, uint32_t floor) const {
    // Lifting a left node leaves its right subtree to compete with r, and the mirror case holds
    // for r, so address order survives.
    while (size(l) > floor || size(r) > floor) {
      if (size(l) >= size(r)) {
        *p = l;
        p = &at(l).right;
        l = at(l).right;
      } else {
        *p = r;
        p = &at(r).left;
        r = at(r).left;
      }
    }
    return p;
  }

  uint8_t* base_;
};

uint32_t roundUp4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

xecReturnCode allocateChunk(uint8_t* base, uint32_t* root, uint32_t* size, uint32_t* offset) {
  Tree t(base);
  // Rounding would wrap the highest values to 0; UINT32_MAX exceeds every chunk size and so ends
  // in xecS_E_NO_MEM.
  uint32_t want = *size > UINT32_MAX - 3 ? UINT32_MAX : roundUp4(*size);
  if (want < kMinChunk) want = kMinChunk;
  // The root is a largest chunk, so this one comparison settles whether anything fits.
  if (*root == 0 || t.at(*root).size < want) return xecS_E_NO_MEM;
  uint32_t* link = root;
  for (;;) {
    const FreeChunk& n = t.at(*link);
    uint32_t sl = t.size(n.left);
    uint32_t sr = t.size(n.right);
    bool leftFits = sl >= want;
    bool rightFits = sr >= want;
    if (!leftFits && !rightFits) break;
    // Takes the smaller child that fits, the left one on a tie. For want 40 and children of 80 and
    // 48 it goes to the 48; for want 60 only the 80 is left.
    bool goRight = (sl > sr && rightFits) || (sl <= sr && !leftFits);
    link = goRight ? &t.at(*link).right : &t.at(*link).left;
  }
  uint32_t node = *link;
  FreeChunk taken = t.at(node);
  *offset = node;
  // A rest of 12 bytes or less is handed out with the chunk: want 40 takes a chunk of 52 whole,
  // but splits one of 56 and leaves 16.
  if (taken.size > want + kMinChunk) {
    uint32_t rest = node + want;
    // The rest lies between the same neighbours in address order, so it inherits both subtrees;
    // only its smaller size can call for demotion.
    t.at(rest) = {taken.size - want, taken.left, taken.right};
    *link = rest;
    if (taken.left != 0 || taken.right != 0) t.demote(link);
    *size = want;
  } else {
    t.remove(link);
    *size = taken.size;
  }
  return 0;
}

// The search path of an offset passes its free neighbours in address order, so it meets every
// free chunk that overlaps the range.
bool overlapsFreeChunk(const uint8_t* base, uint32_t root, uint32_t size, uint32_t offset) {
  for (uint32_t n = root; n != 0;) {
    FreeChunk c;
    __builtin_memcpy(&c, base + n, sizeof c);
    // Ranges that merely touch do not overlap, and the 64-bit sums keep ends near the 32-bit limit
    // from wrapping.
    if (n < uint64_t(offset) + size && offset < uint64_t(n) + c.size) return true;
    n = offset < n ? c.left : c.right;
  }
  return false;
}

xecReturnCode freeChunk(uint8_t* base, uint32_t* root, uint32_t size, uint32_t offset) {
  Tree t(base);
  if (overlapsFreeChunk(base, *root, size, offset)) return xecS_E_BLOCK_ALREADY_FREE;
  uint32_t removed = 0;
  uint32_t* p = root;
  while (*p != 0) {
    uint32_t n = *p;
    uint32_t nsize = t.at(n).size;
    // Freeing 40 bytes at 96 between free ranges 64 to 96 and 136 to 200 first gives 64 with size
    // 72, then 64 with size 136.
    if (n + nsize == offset || offset + size == n) {
      if (n < offset) offset = n;
      size += nsize;
      t.remove(p);
      // After the first merge the search starts over with the widened range. There are at most two
      // free neighbours, so the second needs no restart.
      if (++removed == 1) p = root;
      continue;
    }
    p = offset < n ? &t.at(n).left : &t.at(n).right;
  }
  t.insert(root, offset, size);
  return 0;
}

namespace {

struct Walk {
  const uint8_t* base;
  uint32_t limit;
  ChunkTreeShape shape;
  uint64_t lastEnd = 0;
};

void visit(Walk& w, uint32_t off, uint32_t parentSize, int depth) {
  if (off == 0) return;
  // The depth limit also ends the walk when damaged links form a loop.
  if (depth > 100000 || off % 4 != 0 || uint64_t(off) + 12 > w.limit) {
    w.shape.sound = false;
    return;
  }
  FreeChunk c;
  __builtin_memcpy(&c, w.base + off, sizeof c);
  if (c.size < 12 || c.size % 4 != 0 || uint64_t(off) + c.size > w.limit || c.size > parentSize)
    w.shape.sound = false;
  if (!w.shape.sound) return;
  visit(w, c.left, c.size, depth + 1);
  // Compares with the end of the chunk visited before in address order; equality means two
  // neighbours that should have been merged.
  if (w.shape.chunks > 0 && off <= w.lastEnd) w.shape.sound = false;  // out of order or adjacent
  w.lastEnd = uint64_t(off) + c.size;
  w.shape.chunks += 1;
  w.shape.freeBytes += c.size;
  if (c.size > w.shape.largest) w.shape.largest = c.size;
  visit(w, c.right, c.size, depth + 1);
}

}  // namespace

// The totals are complete only when sound is true, since the walk breaks off at damage.
ChunkTreeShape inspectChunkTree(const uint8_t* base, uint32_t root, uint32_t limit) {
  Walk w{base, limit, {}, 0};
  visit(w, root, UINT32_MAX, 0);
  return w.shape;
}

}  // namespace xk
