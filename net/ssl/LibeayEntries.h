// The crypto library's entry points, in load order, as the names they are bound by in OpenSSL 3.
#pragma once

// X(name): one entry point; its pointer is f_<name> with the type of OpenSSL 3's declaration.
#define VV_LIBEAY_ENTRIES(X) \
  X(OpenSSL_version_num) X(OpenSSL_version) X(ERR_get_error_all) X(ERR_peek_error) X(ERR_get_error) \
  X(ERR_error_string) X(ERR_error_string_n) X(ERR_clear_error) X(ERR_remove_state) X(RAND_seed) \
  X(BIO_new) X(BIO_new_socket) X(BIO_new_fd) X(BIO_new_file) X(BIO_new_mem_buf) X(BIO_new_bio_pair) \
  X(BIO_ctrl) X(BIO_ctrl_pending) X(BIO_ctrl_get_write_guarantee) X(BIO_ctrl_get_read_request) \
  X(d2i_X509_bio) X(d2i_X509) X(BIO_read) X(BIO_nread) X(BIO_nread0) X(BIO_nwrite) X(BIO_nwrite0) \
  X(BIO_write) X(BIO_free) X(BIO_gets) X(BIO_puts) X(BIO_push) X(BIO_s_mem) X(BIO_get_retry_BIO) \
  X(BIO_get_retry_reason) X(X509_dup) X(X509_STORE_add_cert) X(X509_STORE_CTX_get_ex_data) \
  X(X509_STORE_CTX_get_current_cert) X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_error_depth) \
  X(X509_STORE_CTX_get0_chain) X(X509_STORE_CTX_set0_trusted_stack) X(X509_STORE_add_crl) \
  X(X509_STORE_free) X(X509_verify_cert_error_string) X(X509_get_issuer_name) X(X509_get_subject_name) \
  X(X509_get_serialNumber) X(X509_NAME_oneline) X(X509_NAME_get_text_by_NID) X(X509_NAME_get_index_by_NID) \
  X(ASN1_STRING_free) X(X509_NAME_free) X(X509_get_ext) X(X509_get_ext_count) X(X509_free) X(X509_CRL_free) \
  X(X509V3_EXT_get) X(X509V3_EXT_print) X(X509V3_EXT_d2i) X(X509V3_conf_free) X(X509_EXTENSION_get_object) \
  X(X509_EXTENSION_get_data) X(X509_EXTENSION_get_critical) X(X509_subject_name_hash) X(X509_print) \
  X(X509_digest) X(X509_check_private_key) X(EVP_sha1) X(EVP_PKEY_new) X(EVP_PKEY_free) X(EVP_PKEY_assign) \
  X(RSA_generate_key) X(OBJ_nid2sn) X(OBJ_obj2nid) X(OPENSSL_sk_num) X(OPENSSL_sk_value) \
  X(OPENSSL_sk_new_null) X(OPENSSL_sk_free) X(OPENSSL_sk_pop_free) X(OPENSSL_sk_push) X(OPENSSL_sk_delete) \
  X(OPENSSL_sk_pop) X(OPENSSL_sk_find) X(OPENSSL_sk_insert) X(OPENSSL_sk_dup) X(PEM_write_bio_X509) \
  X(PEM_write_bio_X509_REQ) X(PEM_write_bio_X509_CRL) X(PEM_read_bio_X509_CRL) X(PEM_read_bio_X509) \
  X(PEM_X509_INFO_read_bio) X(CRYPTO_free) X(X509_NAME_ENTRY_get_object) X(X509_NAME_get_entry) \
  X(X509_NAME_entry_count) X(X509_NAME_ENTRY_get_data) X(X509_set_version) X(ASN1_STRING_to_UTF8) \
  X(ASN1_INTEGER_set) X(ASN1_INTEGER_get) X(ASN1_STRING_print) X(ASN1_item_d2i) X(ASN1_item_free) \
  X(i2a_ASN1_OBJECT) X(X509_gmtime_adj) X(X509_set_pubkey) X(X509_new) X(X509_NAME_add_entry_by_txt) \
  X(X509_NAME_add_entry_by_NID) X(X509_NAME_new) X(X509_set_issuer_name) X(X509_sign) X(X509_INFO_free) \
  X(X509_CRL_dup) X(X509_PKEY_free) X(i2d_X509) X(i2d_PrivateKey) X(PEM_write_bio_PrivateKey) \
  X(PEM_read_bio_PrivateKey) X(X509_get_pubkey) X(X509_PUBKEY_free) \
  X(ASN1_STRING_type) X(ASN1_STRING_get0_data) X(ASN1_STRING_length) X(X509_get0_notBefore) \
  X(X509_get0_notAfter) X(BIO_test_flags) \
  X(EVP_PKEY_up_ref) X(X509_up_ref) X(PEM_write_bio_PKCS8PrivateKey) X(EVP_aes_256_cbc) X(X509_STORE_set_flags) \
  X(X509_VERIFY_PARAM_set1_ip_asc) X(d2i_PrivateKey_bio) X(X509_check_host) X(X509_check_ip_asc) \
  X(X509_STORE_CTX_set_error)
