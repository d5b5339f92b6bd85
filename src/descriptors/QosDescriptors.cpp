/*
 * Lays out the QoS descriptor and creates its qualifiers, each a tag with a single value.
 */
#include "QosDescriptors.h"

M4AQosDescriptor::M4AQosDescriptor() : M4ADescriptor(12) {
    AddProperty(new M4AUInt8Property("predefined"));
    AddProperty(new M4AQosQualifierListProperty("qualifiers"));
}

// Qualifier tags have their own numbering: 0x41 is maxAUSize here but a keyword descriptor in
// CreateOciDescriptor, so the factories cannot be merged.
M4ADescriptor* CreateQosQualifier(uint8_t tag) {
    switch (tag) {
    case 0x01:
        return new M4AQosQualifier(tag, new M4AUInt32Property("maxDelay"));
    case 0x02:
        return new M4AQosQualifier(tag, new M4AUInt32Property("prefMaxDelay"));
    case 0x03:
        return new M4AQosQualifier(tag, new M4AFloatProperty("lossProb"));
    case 0x04:
        return new M4AQosQualifier(tag, new M4AUInt32Property("maxGapLoss"));
    case 0x41:
        return new M4AQosQualifier(tag, new M4AUInt32Property("maxAUSize"));
    case 0x42:
        return new M4AQosQualifier(tag, new M4AUInt32Property("avgAUSize"));
    case 0x43:
        return new M4AQosQualifier(tag, new M4AUInt32Property("maxAURate"));
    default:
        // Unknown tags give a private descriptor, so this factory has no null result for them.
        return new M4APrivateDescriptor(tag);
    }
}
