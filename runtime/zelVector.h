#pragma once

#include "runtime/zelObject.h"

#include <memory>

// Growable array of object pointers. An owning vector deletes the items it
// removes and those it holds when destroyed. Not locked: its owner serialises use.
class zelVector : public zelObject {
public:
    // initialSize null slots; the growth step adds that many slots when positive,
    // otherwise the capacity doubles.
    explicit zelVector(zelInt32 initialSize = 0, zelInt32 growthStep = 0, bool ownsItems = true);
    ~zelVector() override;

    zelVector(const zelVector&) = delete;
    zelVector& operator=(const zelVector&) = delete;

    // Returns the new count.
    zelInt32 addElement(zelObject* item);
    // Null when index is not in 0..size()-1.
    zelObject* elementAt(zelInt32 index) const;
    // An index outside 0..size()-1 does nothing.
    void removeElementAt(zelInt32 index);
    // Count and capacity become 0; the array is kept until the next growth.
    void removeAllElements();

    zelInt32 size() const { return m_count; }
    zelInt32 capacity() const { return m_capacity; }
    bool ownsItems() const { return m_ownsItems; }

private:
    std::unique_ptr<zelObject*[]> m_items;
    zelInt32 m_capacity = 0;
    zelInt32 m_count = 0;
    zelInt32 m_growthStep;
    const bool m_ownsItems;
};

// The vector under the name of its use as a stack (the BIFS decoder keeps its
// QuantizationParameter nodes in one, not owning them).
class zelStack : public zelVector {
public:
    using zelVector::zelVector;
};
