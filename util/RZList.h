// The program's own list templates: a std::list with an element count of its own, and the FIFO
// queue built on it.
#pragma once

#include "RZProcess.h"

#include <cstdint>
#include <list>
#include <utility>

template <class T>
class RZList {
public:
    RZList() = default;
    virtual ~RZList() = default;

    void push_back(const T& value) {
        m_items.push_back(value);
        ++m_count;
    }
    void push_back(T&& value) {
        m_items.push_back(std::move(value));
        ++m_count;
    }
    // Removes the first element; nothing happens on an empty list.
    void pop_front() {
        if (m_items.empty()) return;
        m_items.pop_front();
        --m_count;
    }
    // The first element. The list must not be empty: that is reported, and a default value
    // (shared, not to be kept) is given.
    T& front() {
        if (m_items.empty()) return emptyFront();
        return m_items.front();
    }
    const T& front() const {
        if (m_items.empty()) return emptyFront();
        return m_items.front();
    }
    int32_t size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

private:
    static T& emptyFront() {
        rzAssertFailed("..\\..\\..\\util\\RZList.h", __LINE__);
        thread_local T none{};
        none = T{};
        return none;
    }

    std::list<T> m_items;
    int32_t m_count = 0;
};
