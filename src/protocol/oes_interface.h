#pragma once

// The OES seal interface as vendor libraries export it: plain C functions over unsigned char
// buffers and 32-bit int lengths; 0 is success. Functions with outputs follow the two-call length
// protocol: called first with null buffers, they store the sizes they need; called again with
// buffers of those sizes, they fill them.

extern "C" {

using OES_GetProviderInfo_t = int (*)(unsigned char* name, int* name_length, unsigned char* company,
                                      int* company_length, unsigned char* version,
                                      int* version_length, unsigned char* extend,
                                      int* extend_length);
using OES_GetSealList_t = int (*)(unsigned char* list, int* list_length);
using OES_GetSeal_t = int (*)(unsigned char* seal_id, int seal_id_length, unsigned char* seal_data,
                              int* seal_data_length);
using OES_GetSealInfo_t =
    int (*)(unsigned char* seal_data, int seal_data_length, unsigned char* seal_id,
            int* seal_id_length, unsigned char* version, int* version_length,
            unsigned char* vender_id, int* vender_id_length, unsigned char* seal_type,
            int* seal_type_length, unsigned char* seal_name, int* seal_name_length,
            unsigned char* cert_info, int* cert_info_length, unsigned char* valid_start,
            int* valid_start_length, unsigned char* valid_end, int* valid_end_length,
            unsigned char* signed_date, int* signed_date_length, unsigned char* signer_name,
            int* signer_name_length, unsigned char* sign_method, int* sign_method_length);
using OES_GetSealImage_t = int (*)(unsigned char* seal_data, int seal_data_length, int render_flag,
                                   unsigned char* image, int* image_length, int* width,
                                   int* height);
using OES_GetText_t = int (*)(unsigned char* text, int* text_length);  // date-time, methods
using OES_Digest_t = int (*)(unsigned char* data, int data_length, unsigned char* digest_method,
                             int digest_method_length, unsigned char* digest, int* digest_length);
using OES_Sign_t = int (*)(unsigned char* seal_id, int seal_id_length, unsigned char* doc_property,
                           int doc_property_length, unsigned char* digest_data,
                           int digest_data_length, unsigned char* sign_method,
                           int sign_method_length, unsigned char* sign_datetime,
                           int sign_datetime_length, unsigned char* sign_value,
                           int* sign_value_length);
using OES_Verify_t = int (*)(unsigned char* seal_data, int seal_data_length,
                             unsigned char* doc_property, int doc_property_length,
                             unsigned char* digest_data, int digest_data_length,
                             unsigned char* sign_method, int sign_method_length,
                             unsigned char* sign_datetime, int sign_datetime_length,
                             unsigned char* sign_value, int sign_value_length, int online);
using OES_GetSignImage_t = int (*)(unsigned char* sign_value, int sign_value_length,
                                   int render_flag, unsigned char* image, int* image_length,
                                   int* width, int* height);
using OES_GetErrMessage_t = int (*)(unsigned long code, unsigned char* message,
                                    int* message_length);
using OES_SetPath_t = int (*)(unsigned char* path);
using OES_Unload_t = int (*)();

}  // extern "C"
