#pragma once
// The QoS descriptor of an elementary stream and its qualifiers, which have a tag
// space of their own: read when a file is loaded and written back as they were.

#include "DescriptorSupport.h"

// The qualifier list: tags 1 to 255 made by the qualifier factory.
class M4AQosQualifierListProperty : public M4ADescriptorProperty {
public:
    explicit M4AQosQualifierListProperty(const char* name) : M4ADescriptorProperty(name, 1, 255, false, false) {}
    M4ADescriptor* CreateDescriptor(uint8_t tag) override { return CreateQosQualifier(tag); }
};

// Tag 12.
class M4AQosDescriptor : public M4ADescriptor {
public:
    M4AQosDescriptor();
};

// A qualifier of a known tag: a single delay, loss or size figure.
class M4AQosQualifier : public M4ADescriptor {
public:
    M4AQosQualifier(uint8_t tag, M4AProperty* figure) : M4ADescriptor(tag) { AddProperty(figure); }
};
