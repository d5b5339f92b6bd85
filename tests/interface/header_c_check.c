/* Compiled as C by the interface tests: the public header must serve a C host
 * with the record layout the library uses and the signatures it exports. */
#include <stddef.h>

#include "m4a.h"

/* A false condition asks for an array of size -1, which a C compiler must reject, so a layout
   mismatch stops the build and needs no run. */
#define CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK(bool_is_one_byte, sizeof(m4a_bool) == 1);
CHECK(info_file_name, offsetof(clinic_info_t, file_name) == 0);
/* With 8-byte pointers this puts duration at byte 16 and, by the next check, bitrate at 24; with
   4-byte pointers they sit at 8 and 16. */
CHECK(info_duration, offsetof(clinic_info_t, duration) == 2 * sizeof(void*));
CHECK(info_bitrate, offsetof(clinic_info_t, bitrate) == 2 * sizeof(void*) + 8);
CHECK(info_channels, offsetof(clinic_info_t, channels) == offsetof(clinic_info_t, file_size) + 4);
CHECK(info_max_bitrate, offsetof(clinic_info_t, max_bitrate) % 4 == 0);
CHECK(info_sample_count, offsetof(clinic_info_t, sample_count) == offsetof(clinic_info_t, sample_rate) + 4);
CHECK(meta_code, offsetof(meta_info_t, code) == sizeof(void*));
CHECK(meta_total, offsetof(meta_info_t, total) == offsetof(meta_info_t, value) + 2);
CHECK(custom_index, offsetof(custom_info_t, index) == 2 * sizeof(void*));

/* Each pointer spells out a signature, so a changed parameter or return type in the header draws a
   compiler diagnostic here. Taking the address also makes the linker find the function under its C
   name. */
static m4a_bool (*const read_m4a)(clinic_info_t*) = ReadM4A;
static m4a_bool (*const close_m4a)(m4a_handle) = CloseM4A;
static m4a_bool (*const optimize_m4a)(const char*, const char*) = OptimizeM4A;
static float (*const query_version)(void) = M4AQueryDLLVersion;
static m4a_bool (*const delete_meta)(m4a_handle) = DeleteMeta;
static m4a_bool (*const get_predefined)(meta_info_t*) = GetPredefinedMeta;
static m4a_bool (*const set_predefined)(meta_info_t*) = SetPredefinedMeta;
static m4a_bool (*const get_custom)(m4a_handle, custom_info_t*) = GetCustom;
static m4a_bool (*const set_custom)(m4a_handle, const char*, uint8_t, uint32_t, const uint8_t*) = SetCustom;
static m4a_bool (*const cover_count)(m4a_handle, uint16_t*) = GetCoverArtCount;
/* Null is enough to prove that the two function types can be declared from C. */
static const m4a_write_fn write_m4a = 0;
static const m4a_custom_has_data_fn custom_has_data = 0;
/* A static initializer must be constant, so both macros have to expand to something like a string
   literal. */
static const char* const decorated[] = {M4A_WRITE_SYMBOL, M4A_CUSTOM_HAS_DATA_SYMBOL};

int main(void) {
    return read_m4a && close_m4a && optimize_m4a && query_version && delete_meta && get_predefined &&
           set_predefined && get_custom && set_custom && cover_count && !write_m4a && !custom_has_data &&
           decorated[0] && decorated[1] ? 0 : 1;
}
