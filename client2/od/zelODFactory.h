#pragma once

#include "runtime/zelTypes.h"

#include <new>

class zelBaseDescriptor;
class zelBaseCommand;
class zelQoS_Qualifier;

// Factories that turn a tag into a new object of the right class, in its initial state (widths
// set, values 0, empty lists), or null when memory runs out. Each kind keeps a static table
// of tags ending with 0 and a parallel table of one factory per tag.

class zelBaseDescriptorFactory {
public:
    using Product = zelBaseDescriptor;
    virtual ~zelBaseDescriptorFactory() = default;
    virtual zelBaseDescriptor* create() const = 0;

    // The factory of the tag's class, or null when the table has none.
    static const zelBaseDescriptorFactory* find(zelUInt32 tag);
    static zelBaseDescriptor* createByTag(zelUInt32 tag);
};

class zelBaseCommandFactory {
public:
    using Product = zelBaseCommand;
    virtual ~zelBaseCommandFactory() = default;
    virtual zelBaseCommand* create() const = 0;

    static const zelBaseCommandFactory* find(zelUInt32 tag);
    static zelBaseCommand* createByTag(zelUInt32 tag);
};

class zelQoS_QualifierFactory {
public:
    using Product = zelQoS_Qualifier;
    virtual ~zelQoS_QualifierFactory() = default;
    virtual zelQoS_Qualifier* create() const = 0;

    static const zelQoS_QualifierFactory* find(zelUInt32 tag);
    static zelQoS_Qualifier* createByTag(zelUInt32 tag);
};

// The concrete factory of one class.
template <class T, class Factory> class zelFactoryOf final : public Factory {
public:
    constexpr zelFactoryOf() = default;
    typename Factory::Product* create() const override { return new (std::nothrow) T; }
};

template <class Element> struct zelFactoryFor;
template <> struct zelFactoryFor<zelBaseDescriptor> { using type = zelBaseDescriptorFactory; };
template <> struct zelFactoryFor<zelBaseCommand> { using type = zelBaseCommandFactory; };
template <> struct zelFactoryFor<zelQoS_Qualifier> { using type = zelQoS_QualifierFactory; };
