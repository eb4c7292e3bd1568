// The SSL library's entry points, in load order, as the names they are bound by in OpenSSL 3.
#pragma once

// X(name): one entry point; its pointer is f_<name> with the type of OpenSSL 3's declaration.
#define VV_SSLEAY_ENTRIES(X) \
  X(SSL_do_handshake) X(SSL_renegotiate) X(SSL_renegotiate_pending) X(OPENSSL_init_ssl) \
  X(TLSv1_method) X(TLSv1_client_method) X(TLSv1_server_method) X(TLS_method) X(TLS_client_method) \
  X(TLS_server_method) X(SSL_CTX_new) X(SSL_new) X(SSL_set_bio) X(SSL_set_session) X(SSL_get_session) \
  X(SSL_get_rbio) X(SSL_get_wbio) X(SSL_get1_session) X(SSL_SESSION_free) X(SSL_SESSION_set_timeout) \
  X(SSL_SESSION_get_timeout) X(SSL_SESSION_set_time) X(SSL_SESSION_get_time) X(d2i_SSL_SESSION) \
  X(i2d_SSL_SESSION) X(SSL_CTX_set_session_id_context) X(SSL_set_session_id_context) X(SSL_accept) \
  X(SSL_connect) X(SSL_ctrl) X(SSL_read) X(SSL_want) X(SSL_write) X(SSL_get_error) X(SSL_get_shutdown) \
  X(SSL_shutdown) X(SSL_clear) X(SSL_free) X(SSL_set_ex_data) X(SSL_get_ex_data) \
  X(SSL_get1_peer_certificate) X(SSL_get_verify_result) X(SSL_set_verify_result) X(SSL_set_info_callback) \
  X(SSL_set_connect_state) X(SSL_set_shutdown) X(SSL_set_accept_state) X(SSL_get_version) X(SSL_version) \
  X(SSL_get_current_cipher) X(SSL_get_state) X(SSL_state_string_long) X(SSL_alert_type_string_long) \
  X(SSL_alert_desc_string_long) X(SSL_CIPHER_get_bits) X(SSL_CIPHER_get_name) X(SSL_CIPHER_description) \
  X(SSL_CTX_free) X(SSL_CTX_set_timeout) X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_CTX_use_certificate_file) X(SSL_CTX_set_default_passwd_cb) X(SSL_CTX_set_default_passwd_cb_userdata) \
  X(SSL_CTX_use_PrivateKey_file) X(SSL_CTX_load_verify_locations) X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_set_default_verify_file) X(SSL_CTX_set_default_verify_dir) \
  X(SSL_CTX_set_verify) X(SSL_set_verify) X(SSL_CTX_get_verify_mode) X(SSL_CTX_set_verify_depth) \
  X(SSL_CTX_ctrl) X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_ex_data) X(SSL_CTX_get_ex_data) \
  X(SSL_CTX_get_cert_store) X(SSL_CTX_set_trust) X(SSL_CTX_set_client_cert_cb) X(SSL_CTX_get_client_cert_cb) \
  X(SSL_CTX_sess_set_remove_cb) X(SSL_CTX_sess_get_remove_cb) X(SSL_CTX_sess_set_get_cb) \
  X(SSL_CTX_sess_get_get_cb) X(SSL_CTX_sess_set_new_cb) X(SSL_CTX_sess_get_new_cb) X(SSL_SESSION_get_id) \
  X(SSL_CTX_add_client_CA) X(SSL_CTX_set_client_CA_list) X(SSL_load_client_CA_file) \
  X(SSL_get_ex_data_X509_STORE_CTX_idx) X(BIO_f_ssl) X(SSL_set_fd) X(SSL_set_rfd) X(SSL_set_wfd) \
  X(SSL_get_fd) X(SSL_get_rfd) X(SSL_get_wfd) \
  X(SSL_CTX_set_options) X(SSL_session_reused) X(SSL_set1_host) \
  X(SSL_add1_host) X(SSL_get0_param) X(SSL_set_options) X(SSL_get_options) X(SSL_pending) X(SSL_CTX_get_options) \
  X(SSL_set_verify_depth) X(SSL_CTX_get_verify_depth) X(SSL_get_SSL_CTX) X(SSL_CTX_check_private_key)
