/*
 * Bounded copies that differ on overlong input: the narrow one truncates, the wide one refuses.
 */
#include "ccb/ccb_string.h"

char* qavo_ccb_strcpy(char* dst, const char* src, size_t dst_size) {
    if (dst == nullptr || dst_size == 0)
        return dst;
    size_t n = 0;
    if (src != nullptr) {
        // With dst_size 4, "abcdef" stops at n = 3, which is left for the terminator.
        for (; n + 1 < dst_size && src[n] != '\0'; ++n)
            dst[n] = src[n];
    }
    dst[n] = '\0';
    return dst;
}

StatusCode qavo_ccb_wcscpy64(WCHAR (&dst)[QAVO_CCB_WIDE_ID_CHARS], const WCHAR* src) {
    dst[0] = L'\0';
    if (src == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    size_t length = 0;
    // Measured before copying, so a refusal leaves no partial id; 63 characters still fit.
    while (src[length] != L'\0') {
        if (++length >= QAVO_CCB_WIDE_ID_CHARS)
            return QAVO_E_NEED_LARGER_BUFFER;
    }
    for (size_t i = 0; i <= length; ++i)
        dst[i] = src[i];
    return QAVO_OK;
}
