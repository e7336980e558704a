/*
 * The province-level region, the city and the carrier of an address as nginx
 * variables and as a JSON lookup service, answered by libvantelric_c.
 *
 *   vantelric_address VALUE;   (http, server, location)
 *       The text the variables look up: a value with variables, such as
 *       $http_x_client_ip or $arg_ip. Without it, the client's address
 *       ($remote_addr, which the realip module may have set).
 *
 *   $vantelric_region  the region in UTF-8; 海外 when no range holds the
 *                      address; empty when the text is not an address or
 *                      the library has no data for it
 *   $vantelric_city    the city in UTF-8; empty when no city range holds the
 *                      address, and in both cases above
 *   $vantelric_carrier the carrier (电信, 联通, 移动, …) in UTF-8; empty when no
 *                      carrier range holds the address, and in both cases
 *                      above
 *   $vantelric_json    {"address":"…","region":"…","city":"…","carrier":"…"}:
 *                      the text looked up and the answers, always valid
 *                      JSON; in the two cases above "error":"not an
 *                      address" or "error":"no data" follows, as in the
 *                      vantelric command's JSON Lines
 *
 *   vantelric_service;         (location)
 *       The location answers GET and HEAD requests for ?ip=ADDRESS itself:
 *       the parameter is decoded as HTML forms encode it (%XX, + for a
 *       space), and the answer is the JSON of $vantelric_json for it and a
 *       line end, as application/json in UTF-8: status 200 for an address
 *       (one without data too), 400 for a text that is not one. No ip
 *       parameter, or more than one, is 400 with {"error":"…"}; another
 *       method is 405 with Allow: GET, HEAD. A request body is read and
 *       ignored. The service looks up only its parameter: the variables keep
 *       answering for vantelric_address or the client's address, in that
 *       location too.
 *
 * The text is read as libvantelric_c reads an address: an IPv4 dotted quad
 * or an IPv6 address, spaces and TABs around it ignored. An IPv6 address
 * that carries an IPv4 one (mapped, NAT64, 6to4, Teredo) is answered as that
 * one; the library has no data for other IPv6 addresses unless it was built
 * with IPv6 ranges.
 *
 * The variables' text is looked up only when one of them is used, and then
 * once for the whole request, with one vantelric_lookup call: all of them
 * share the answer kept in the request's module context.
 *
 * An answer field (a name the library gives for an address) is a member of
 * ngx_http_vantelric_answer_t, set by ngx_http_vantelric_look_up, with a row
 * in ngx_http_vantelric_fields (its JSON key) and, for a variable, one in
 * ngx_http_vantelric_vars.
 */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
#include <vantelric_c.h>

typedef struct {
  /* NULL: the client's address */
  ngx_http_complex_value_t* address;
} ngx_http_vantelric_loc_conf_t;

/* One answer: the text looked up and what the library says of it. */
typedef struct {
  ngx_str_t address;
  ngx_str_t region;
  ngx_str_t city;
  ngx_str_t carrier;
  /* the library's result: VANTELRIC_FOUND, _NOT_FOUND, _NOT_AN_ADDRESS or
     _NO_DATA */
  int result;
  /* empty, or why the library has no names for the text: the JSON's
     "error", as the command's JSON Lines give it */
  ngx_str_t error;
  /* made when $vantelric_json is first used; data NULL until then */
  ngx_str_t json;
} ngx_http_vantelric_answer_t;

/* A text field of the answer and its JSON key. */
typedef struct {
  ngx_str_t key;
  size_t offset;
} ngx_http_vantelric_field_t;

/* The fields of the JSON object, in its order (the command's JSON Lines',
   with the carrier after the city). */
static ngx_http_vantelric_field_t ngx_http_vantelric_fields[] = {
    {ngx_string("address"), offsetof(ngx_http_vantelric_answer_t, address)},
    {ngx_string("region"), offsetof(ngx_http_vantelric_answer_t, region)},
    {ngx_string("city"), offsetof(ngx_http_vantelric_answer_t, city)},
    {ngx_string("carrier"), offsetof(ngx_http_vantelric_answer_t, carrier)},
};

#define ngx_http_vantelric_field(answer, offset) ((ngx_str_t*)((u_char*)(answer) + (offset)))

static ngx_int_t ngx_http_vantelric_add_variables(ngx_conf_t* cf);
static void* ngx_http_vantelric_create_loc_conf(ngx_conf_t* cf);
static char* ngx_http_vantelric_merge_loc_conf(ngx_conf_t* cf, void* parent, void* child);
static char* ngx_http_vantelric_service(ngx_conf_t* cf, ngx_command_t* cmd, void* conf);
static ngx_int_t ngx_http_vantelric_name_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data);
static ngx_int_t ngx_http_vantelric_json_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data);

static ngx_command_t ngx_http_vantelric_commands[] = {

    {ngx_string("vantelric_address"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_set_complex_value_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_vantelric_loc_conf_t, address), NULL},

    {ngx_string("vantelric_service"), NGX_HTTP_LOC_CONF | NGX_CONF_NOARGS,
     ngx_http_vantelric_service, NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},

    ngx_null_command};

static ngx_http_module_t ngx_http_vantelric_module_ctx = {
    ngx_http_vantelric_add_variables, /* preconfiguration */
    NULL,                             /* postconfiguration */

    NULL, /* create main configuration */
    NULL, /* init main configuration */

    NULL, /* create server configuration */
    NULL, /* merge server configuration */

    ngx_http_vantelric_create_loc_conf, /* create location configuration */
    ngx_http_vantelric_merge_loc_conf   /* merge location configuration */
};

ngx_module_t ngx_http_vantelric_module = {NGX_MODULE_V1,
                                          &ngx_http_vantelric_module_ctx, /* module context */
                                          ngx_http_vantelric_commands,    /* module directives */
                                          NGX_HTTP_MODULE,                /* module type */
                                          NULL,                           /* init master */
                                          NULL,                           /* init module */
                                          NULL,                           /* init process */
                                          NULL,                           /* init thread */
                                          NULL,                           /* exit thread */
                                          NULL,                           /* exit process */
                                          NULL,                           /* exit master */
                                          NGX_MODULE_V1_PADDING};

static ngx_http_variable_t ngx_http_vantelric_vars[] = {

    {ngx_string("vantelric_region"), NULL, ngx_http_vantelric_name_variable,
     offsetof(ngx_http_vantelric_answer_t, region), 0, 0},

    {ngx_string("vantelric_city"), NULL, ngx_http_vantelric_name_variable,
     offsetof(ngx_http_vantelric_answer_t, city), 0, 0},

    {ngx_string("vantelric_carrier"), NULL, ngx_http_vantelric_name_variable,
     offsetof(ngx_http_vantelric_answer_t, carrier), 0, 0},

    {ngx_string("vantelric_json"), NULL, ngx_http_vantelric_json_variable, 0, 0, 0},

    ngx_http_null_variable};

static ngx_int_t ngx_http_vantelric_add_variables(ngx_conf_t* cf) {
  ngx_http_variable_t *var, *v;

  for (v = ngx_http_vantelric_vars; v->name.len; v++) {
    var = ngx_http_add_variable(cf, &v->name, v->flags);
    if (var == NULL) {
      return NGX_ERROR;
    }

    var->get_handler = v->get_handler;
    var->data = v->data;
  }

  return NGX_OK;
}

static void* ngx_http_vantelric_create_loc_conf(ngx_conf_t* cf) {
  ngx_http_vantelric_loc_conf_t* conf;

  conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_vantelric_loc_conf_t));
  if (conf == NULL) {
    return NULL;
  }

  conf->address = NGX_CONF_UNSET_PTR;

  return conf;
}

static char* ngx_http_vantelric_merge_loc_conf(ngx_conf_t* cf, void* parent, void* child) {
  ngx_http_vantelric_loc_conf_t* prev = parent;
  ngx_http_vantelric_loc_conf_t* conf = child;

  ngx_conf_merge_ptr_value(conf->address, prev->address, NULL);

  return NGX_CONF_OK;
}

/* Looks up answer->address and sets the other fields of answer. */
static ngx_int_t ngx_http_vantelric_look_up(ngx_http_request_t* r,
                                            ngx_http_vantelric_answer_t* answer) {
  int result;
  vantelric_answer found;

  result = vantelric_lookup((const char*)answer->address.data, answer->address.len, VANTELRIC_UTF8,
                            &found);

  /* Found, not found, not an address and no data (an IPv6 address outside
     the ranges the library was built with) all come with the answer; any
     other result is a failure of the call, which the request must not hide. */
  switch (result) {
    case VANTELRIC_FOUND:
    case VANTELRIC_NOT_FOUND:
      ngx_str_null(&answer->error);
      break;
    case VANTELRIC_NOT_AN_ADDRESS:
      ngx_str_set(&answer->error, "not an address");
      break;
    case VANTELRIC_NO_DATA:
      ngx_str_set(&answer->error, "no data");
      break;
    default:
      ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                    "vantelric: the lookup failed with result %d", result);
      return NGX_ERROR;
  }

  /* The names belong to the library, which stays loaded as long as this
     module; nginx only reads a variable's bytes. */
  answer->region.data = (u_char*)found.region;
  answer->region.len = ngx_strlen(found.region);
  answer->city.data = (u_char*)found.city;
  answer->city.len = ngx_strlen(found.city);
  answer->carrier.data = (u_char*)found.carrier;
  answer->carrier.len = ngx_strlen(found.carrier);
  answer->result = result;

  return NGX_OK;
}

/*
 * The answer of the request's variables: looked up on the first use of a
 * variable, kept in the module context for every later use.
 */
static ngx_http_vantelric_answer_t* ngx_http_vantelric_request_answer(ngx_http_request_t* r) {
  ngx_http_vantelric_answer_t* answer;
  ngx_http_vantelric_loc_conf_t* vlcf;

  answer = ngx_http_get_module_ctx(r, ngx_http_vantelric_module);
  if (answer != NULL) {
    return answer;
  }

  answer = ngx_pcalloc(r->pool, sizeof(ngx_http_vantelric_answer_t));
  if (answer == NULL) {
    return NULL;
  }

  vlcf = ngx_http_get_module_loc_conf(r, ngx_http_vantelric_module);

  if (vlcf->address == NULL) {
    answer->address = r->connection->addr_text;

  } else if (ngx_http_complex_value(r, vlcf->address, &answer->address) != NGX_OK) {
    return NULL;
  }

  ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0, "vantelric lookup: \"%V\"",
                 &answer->address);

  if (ngx_http_vantelric_look_up(r, answer) != NGX_OK) {
    return NULL;
  }

  ngx_http_set_ctx(r, answer, ngx_http_vantelric_module);

  return answer;
}

static ngx_int_t ngx_http_vantelric_name_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data) {
  ngx_str_t* name;
  ngx_http_vantelric_answer_t* answer;

  answer = ngx_http_vantelric_request_answer(r);
  if (answer == NULL) {
    return NGX_ERROR;
  }

  name = ngx_http_vantelric_field(answer, data);

  v->len = name->len;
  v->data = name->data;
  v->valid = 1;
  v->no_cacheable = 0;
  v->not_found = 0;

  return NGX_OK;
}

/*
 * The length of the well-formed UTF-8 sequence at p (n bytes available), or
 * 0 when the bytes there are ill-formed; then *skip is the length of the
 * maximal ill-formed subsequence, which is replaced as a whole.
 */
static size_t ngx_http_vantelric_utf8_length(const u_char* p, size_t n, size_t* skip) {
  size_t length, i;
  u_char low, high;

  low = 0x80;
  high = 0xbf;

  if (p[0] >= 0xc2 && p[0] <= 0xdf) {
    length = 2;

  } else if (p[0] >= 0xe0 && p[0] <= 0xef) {
    length = 3;
    low = (p[0] == 0xe0) ? 0xa0 : low;   /* no overlong forms */
    high = (p[0] == 0xed) ? 0x9f : high; /* no surrogates */

  } else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
    length = 4;
    low = (p[0] == 0xf0) ? 0x90 : low;   /* no overlong forms */
    high = (p[0] == 0xf4) ? 0x8f : high; /* nothing past U+10FFFF */

  } else {
    *skip = 1;
    return 0;
  }

  for (i = 1; i < length && i < n; i++) {
    if (p[i] < low || p[i] > high) {
      break;
    }

    low = 0x80;
    high = 0xbf;
  }

  if (i == length) {
    return length;
  }

  *skip = i;

  return 0;
}

/* The most bytes ngx_http_vantelric_json_string writes for `size` bytes: a
   control character becomes six (\u00XX), every other byte at most three. */
#define NGX_HTTP_VANTELRIC_JSON_STRING_MAX(size) (6 * (size) + 2)

/*
 * Writes src as a JSON string, quotes included, to dst, and returns the end
 * of what it wrote. Double quote, backslash and the control characters are
 * escaped; bytes that are not well-formed UTF-8 become U+FFFD, since JSON
 * text is Unicode and the text may come from a request. These are the
 * vantelric command's rules for JSON Lines too.
 */
static u_char* ngx_http_vantelric_json_string(u_char* dst, const u_char* src, size_t size) {
  size_t length, skip;
  u_char c;
  const u_char* end;

  static const u_char hex[] = "0123456789abcdef";

  end = src + size;
  *dst++ = '"';

  while (src < end) {
    c = *src;

    if (c >= 0x80) {
      length = ngx_http_vantelric_utf8_length(src, (size_t)(end - src), &skip);

      if (length > 0) {
        dst = ngx_cpymem(dst, src, length);
        src += length;

      } else {
        dst = ngx_cpymem(dst, "\xef\xbf\xbd", 3);
        src += skip;
      }

      continue;
    }

    src++;

    switch (c) {
      case '"':
      case '\\':
        *dst++ = '\\';
        *dst++ = c;
        break;
      case '\n':
        dst = ngx_cpymem(dst, "\\n", 2);
        break;
      case '\r':
        dst = ngx_cpymem(dst, "\\r", 2);
        break;
      case '\t':
        dst = ngx_cpymem(dst, "\\t", 2);
        break;
      case '\b':
        dst = ngx_cpymem(dst, "\\b", 2);
        break;
      case '\f':
        dst = ngx_cpymem(dst, "\\f", 2);
        break;
      default:
        if (c >= 0x20) {
          *dst++ = c;
          break;
        }

        dst = ngx_cpymem(dst, "\\u00", 4);
        *dst++ = hex[c >> 4];
        *dst++ = hex[c & 0xf];
    }
  }

  *dst++ = '"';

  return dst;
}

static const char ngx_http_vantelric_json_error[] = ",\"error\":";

#define ngx_http_vantelric_put_literal(dst, literal) ngx_cpymem(dst, literal, sizeof(literal) - 1)

/* The most bytes ngx_http_vantelric_json_write writes for answer. */
static size_t ngx_http_vantelric_json_size(ngx_http_vantelric_answer_t* answer) {
  size_t size;
  ngx_uint_t i;

  /* the braces and the error */
  size = 2 + sizeof(ngx_http_vantelric_json_error) - 1 +
         NGX_HTTP_VANTELRIC_JSON_STRING_MAX(answer->error.len);

  for (i = 0; i < sizeof(ngx_http_vantelric_fields) / sizeof(ngx_http_vantelric_fields[0]); i++) {
    /* a comma, the key in quotes, a colon and the value */
    size += 1 + ngx_http_vantelric_fields[i].key.len + 3 +
            NGX_HTTP_VANTELRIC_JSON_STRING_MAX(
                ngx_http_vantelric_field(answer, ngx_http_vantelric_fields[i].offset)->len);
  }

  return size;
}

/* Writes the JSON object of answer to dst and returns the end of it. */
static u_char* ngx_http_vantelric_json_write(u_char* dst, ngx_http_vantelric_answer_t* answer) {
  ngx_uint_t i;
  ngx_str_t* value;
  ngx_http_vantelric_field_t* field;

  for (i = 0; i < sizeof(ngx_http_vantelric_fields) / sizeof(ngx_http_vantelric_fields[0]); i++) {
    field = &ngx_http_vantelric_fields[i];
    value = ngx_http_vantelric_field(answer, field->offset);

    *dst++ = (i == 0) ? '{' : ',';
    *dst++ = '"';
    dst = ngx_cpymem(dst, field->key.data, field->key.len);
    *dst++ = '"';
    *dst++ = ':';
    dst = ngx_http_vantelric_json_string(dst, value->data, value->len);
  }

  if (answer->error.len > 0) {
    dst = ngx_http_vantelric_put_literal(dst, ngx_http_vantelric_json_error);
    dst = ngx_http_vantelric_json_string(dst, answer->error.data, answer->error.len);
  }

  *dst++ = '}';

  return dst;
}

static ngx_int_t ngx_http_vantelric_json_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data) {
  u_char* json;
  ngx_http_vantelric_answer_t* answer;

  answer = ngx_http_vantelric_request_answer(r);
  if (answer == NULL) {
    return NGX_ERROR;
  }

  if (answer->json.data == NULL) {
    json = ngx_pnalloc(r->pool, ngx_http_vantelric_json_size(answer));
    if (json == NULL) {
      return NGX_ERROR;
    }

    answer->json.data = json;
    answer->json.len = (size_t)(ngx_http_vantelric_json_write(json, answer) - json);
  }

  v->len = answer->json.len;
  v->data = answer->json.data;
  v->valid = 1;
  v->no_cacheable = 0;
  v->not_found = 0;

  return NGX_OK;
}

/* The value of a hexadecimal digit, or -1 for any other byte. */
static ngx_int_t ngx_http_vantelric_hex_digit(u_char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }

  c |= 0x20;
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }

  return -1;
}

/*
 * Decodes a name or a value of a query as HTML forms encode them: + is a
 * space and %XX the byte XX; a % without two hexadecimal digits after it
 * stays as it is, so that no text decodes to an address it does not spell.
 * Writes at most size bytes to dst and returns the end of what it wrote.
 */
static u_char* ngx_http_vantelric_unescape(u_char* dst, const u_char* src, size_t size) {
  ngx_int_t high, low;
  const u_char* end;

  end = src + size;

  while (src < end) {
    if (*src == '+') {
      *dst++ = ' ';
      src++;
      continue;
    }

    if (*src == '%' && end - src >= 3) {
      high = ngx_http_vantelric_hex_digit(src[1]);
      low = ngx_http_vantelric_hex_digit(src[2]);

      if (high >= 0 && low >= 0) {
        *dst++ = (u_char)(high << 4 | low);
        src += 3;
        continue;
      }
    }

    *dst++ = *src++;
  }

  return dst;
}

/* The parameter the service looks up, and its longest encoding (%69%70). */
static const u_char ngx_http_vantelric_service_parameter[] = "ip";
#define NGX_HTTP_VANTELRIC_PARAMETER_ENCODED_MAX \
  (3 * (sizeof(ngx_http_vantelric_service_parameter) - 1))

/*
 * Finds the service's parameter in the request's query, whose parameters
 * are NAME=VALUE or NAME, split by &. NGX_OK with the decoded value in
 * *value; NGX_DECLINED when the parameter is not there, NGX_BUSY when it is
 * there more than once; NGX_ERROR when no memory was left.
 */
static ngx_int_t ngx_http_vantelric_query_value(ngx_http_request_t* r, ngx_str_t* value) {
  u_char *p, *end, *name_end, *value_end, *found, *found_end;
  u_char name[NGX_HTTP_VANTELRIC_PARAMETER_ENCODED_MAX];
  size_t length;

  found = NULL;
  found_end = NULL;
  p = r->args.data;
  end = p + r->args.len;

  while (p < end) {
    value_end = ngx_strlchr(p, end, '&');
    if (value_end == NULL) {
      value_end = end;
    }

    name_end = ngx_strlchr(p, value_end, '=');
    if (name_end == NULL) {
      name_end = value_end;
    }

    length = (size_t)(name_end - p);
    if (length <= sizeof(name) &&
        (size_t)(ngx_http_vantelric_unescape(name, p, length) - name) ==
            sizeof(ngx_http_vantelric_service_parameter) - 1 &&
        ngx_memcmp(name, ngx_http_vantelric_service_parameter,
                   sizeof(ngx_http_vantelric_service_parameter) - 1) == 0) {
      if (found != NULL) {
        return NGX_BUSY;
      }

      found = (name_end < value_end) ? name_end + 1 : value_end;
      found_end = value_end;
    }

    if (value_end == end) {
      break;
    }

    p = value_end + 1;
  }

  if (found == NULL) {
    return NGX_DECLINED;
  }

  length = (size_t)(found_end - found);
  value->data = ngx_pnalloc(r->pool, length ? length : 1);
  if (value->data == NULL) {
    return NGX_ERROR;
  }

  value->len = (size_t)(ngx_http_vantelric_unescape(value->data, found, length) - value->data);

  return NGX_OK;
}

/*
 * Sends the service's answer: status, and body (JSON text followed by a
 * line end) as UTF-8 JSON; for HEAD only the header.
 */
static ngx_int_t ngx_http_vantelric_send(ngx_http_request_t* r, ngx_uint_t status, u_char* body,
                                         size_t size) {
  ngx_int_t rc;
  ngx_buf_t* b;
  ngx_chain_t out;

  r->headers_out.status = status;
  r->headers_out.content_length_n = (off_t)size;
  ngx_str_set(&r->headers_out.content_type, "application/json");
  r->headers_out.content_type_len = r->headers_out.content_type.len;
  r->headers_out.content_type_lowcase = NULL;
  ngx_str_set(&r->headers_out.charset, "utf-8");

  rc = ngx_http_send_header(r);
  if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
    return rc;
  }

  b = ngx_calloc_buf(r->pool);
  if (b == NULL) {
    return NGX_HTTP_INTERNAL_SERVER_ERROR;
  }

  b->pos = body;
  b->last = body + size;
  b->memory = 1;
  b->last_buf = (r == r->main) ? 1 : 0;
  b->last_in_chain = 1;

  out.buf = b;
  out.next = NULL;

  return ngx_http_output_filter(r, &out);
}

/* An error of the request itself as {"error":"…"} and a line end. */
#define ngx_http_vantelric_send_error(r, status, message)                      \
  ngx_http_vantelric_send(r, status, (u_char*)"{\"error\":\"" message "\"}\n", \
                          sizeof("{\"error\":\"" message "\"}\n") - 1)

static ngx_int_t ngx_http_vantelric_service_handler(ngx_http_request_t* r) {
  u_char *body, *last;
  ngx_int_t rc;
  ngx_table_elt_t* allow;
  ngx_http_vantelric_answer_t answer;

  /* Whatever the answer, a body sent with the request is read and dropped,
     so that the connection can carry the next request. */
  rc = ngx_http_discard_request_body(r);
  if (rc != NGX_OK) {
    return rc;
  }

  if (!(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD))) {
    allow = ngx_list_push(&r->headers_out.headers);
    if (allow == NULL) {
      return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    allow->hash = 1;
#if (nginx_version >= 1023000)
    allow->next = NULL;
#endif
    ngx_str_set(&allow->key, "Allow");
    ngx_str_set(&allow->value, "GET, HEAD");

    return ngx_http_vantelric_send_error(r, NGX_HTTP_NOT_ALLOWED, "method not allowed");
  }

  ngx_memzero(&answer, sizeof(answer));

  switch (ngx_http_vantelric_query_value(r, &answer.address)) {
    case NGX_OK:
      break;
    case NGX_DECLINED:
      return ngx_http_vantelric_send_error(r, NGX_HTTP_BAD_REQUEST, "no ip parameter");
    case NGX_BUSY:
      return ngx_http_vantelric_send_error(r, NGX_HTTP_BAD_REQUEST, "more than one ip parameter");
    default:
      return NGX_HTTP_INTERNAL_SERVER_ERROR;
  }

  ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0, "vantelric service lookup: \"%V\"",
                 &answer.address);

  if (ngx_http_vantelric_look_up(r, &answer) != NGX_OK) {
    return NGX_HTTP_INTERNAL_SERVER_ERROR;
  }

  body = ngx_pnalloc(r->pool, ngx_http_vantelric_json_size(&answer) + 1);
  if (body == NULL) {
    return NGX_HTTP_INTERNAL_SERVER_ERROR;
  }

  last = ngx_http_vantelric_json_write(body, &answer);
  *last++ = '\n';

  /* An address the library has no data for is no fault of the request: 200,
     and the JSON says "no data". */
  return ngx_http_vantelric_send(
      r, answer.result == VANTELRIC_NOT_AN_ADDRESS ? NGX_HTTP_BAD_REQUEST : NGX_HTTP_OK, body,
      (size_t)(last - body));
}

static char* ngx_http_vantelric_service(ngx_conf_t* cf, ngx_command_t* cmd, void* conf) {
  ngx_http_core_loc_conf_t* clcf;

  clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);

  if (clcf->handler == ngx_http_vantelric_service_handler) {
    return "is duplicate";
  }

  clcf->handler = ngx_http_vantelric_service_handler;

  return NGX_CONF_OK;
}
