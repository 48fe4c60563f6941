// Internal header of libfjoc23as: the doubly linked lists that objects keep of one another (a
// queue manager's objects, a distribution list's members, the process's queues), threaded
// through link fields of the members themselves.
#ifndef FJO_LINKS_H
#define FJO_LINKS_H

namespace fjo {

template <class Node, Node* Node::*next, Node* Node::*previous>
struct Links {
  static bool holds(const Node* first, const Node* node) {
    for (const Node* n = first; n != nullptr; n = n->*next)
      if (n == node) return true;
    return false;
  }
  static int count(const Node* first) {
    int n = 0;
    for (const Node* at = first; at != nullptr; at = at->*next) ++n;
    return n;
  }
  static void prepend(Node*& first, Node* node) {
    node->*previous = nullptr;
    node->*next = first;
    if (first != nullptr) first->*previous = node;
    first = node;
  }
  static void append(Node*& first, Node* node) {
    Node* last = first;
    while (last != nullptr && last->*next != nullptr) last = last->*next;
    node->*previous = last;
    node->*next = nullptr;
    (last != nullptr ? last->*next : first) = node;
  }
  static void unlink(Node*& first, Node* node) {
    (node->*previous != nullptr ? node->*previous->*next : first) = node->*next;
    if (node->*next != nullptr) node->*next->*previous = node->*previous;
    node->*next = node->*previous = nullptr;
  }
};

}  // namespace fjo

#endif
