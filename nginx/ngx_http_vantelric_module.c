/*
 * The province-level region and the city of an IPv4 address as nginx
 * variables, answered by libvantelric_c.
 *
 *   vantelric_address VALUE;   (http, server, location)
 *       The text to look up: a value with variables, such as
 *       $http_x_client_ip or $arg_ip. Without it, the client's address
 *       ($remote_addr, which the realip module may have set).
 *
 *   $vantelric_region  the region in UTF-8; 海外 when no range holds the
 *                      address; empty when the text is not an address
 *   $vantelric_city    the city in UTF-8; empty when no city range holds the
 *                      address, or when the text is not an address
 *   $vantelric_json    {"address":"…","region":"…","city":"…"}: the text
 *                      looked up and both answers, always valid JSON; for a
 *                      text that is not an address "error":"not an address"
 *                      follows, as in the vantelric command's JSON Lines
 *
 * The text is read as libvantelric_c reads an address (a dotted quad, or
 * ::ffff: and one, spaces and TABs around it ignored).
 *
 * The text is looked up only when one of the variables is used, and then
 * once for the whole request, with one vantelric_lookup call: all three
 * variables share the answer kept in the request's module context.
 */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
#include <vantelric_c.h>

typedef struct {
  /* NULL: the client's address */
  ngx_http_complex_value_t* address;
} ngx_http_vantelric_loc_conf_t;

/* The answer for one request. */
typedef struct {
  ngx_str_t address;
  ngx_str_t region;
  ngx_str_t city;
  unsigned not_an_address : 1;
  /* made when $vantelric_json is first used; data NULL until then */
  ngx_str_t json;
} ngx_http_vantelric_ctx_t;

static ngx_int_t ngx_http_vantelric_add_variables(ngx_conf_t* cf);
static void* ngx_http_vantelric_create_loc_conf(ngx_conf_t* cf);
static char* ngx_http_vantelric_merge_loc_conf(ngx_conf_t* cf, void* parent, void* child);
static ngx_int_t ngx_http_vantelric_name_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data);
static ngx_int_t ngx_http_vantelric_json_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data);

static ngx_command_t ngx_http_vantelric_commands[] = {

    {ngx_string("vantelric_address"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_set_complex_value_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_vantelric_loc_conf_t, address), NULL},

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
     offsetof(ngx_http_vantelric_ctx_t, region), 0, 0},

    {ngx_string("vantelric_city"), NULL, ngx_http_vantelric_name_variable,
     offsetof(ngx_http_vantelric_ctx_t, city), 0, 0},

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

/* Looks up ctx->address and sets the names and not_an_address of ctx. */
static ngx_int_t ngx_http_vantelric_look_up(ngx_http_request_t* r, ngx_http_vantelric_ctx_t* ctx) {
  int result;
  vantelric_answer answer;

  result =
      vantelric_lookup((const char*)ctx->address.data, ctx->address.len, VANTELRIC_UTF8, &answer);

  /* Found, not found and not an address all come with the answer; any other
     result is a failure of the call, which the request must not hide. */
  if (result != VANTELRIC_FOUND && result != VANTELRIC_NOT_FOUND &&
      result != VANTELRIC_NOT_AN_ADDRESS) {
    ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "vantelric: the lookup failed with result %d",
                  result);
    return NGX_ERROR;
  }

  /* The names belong to the library, which stays loaded as long as this
     module; nginx only reads a variable's bytes. */
  ctx->region.data = (u_char*)answer.region;
  ctx->region.len = ngx_strlen(answer.region);
  ctx->city.data = (u_char*)answer.city;
  ctx->city.len = ngx_strlen(answer.city);
  ctx->not_an_address = (result == VANTELRIC_NOT_AN_ADDRESS);

  return NGX_OK;
}

/*
 * The request's answer: looked up on the first use of a variable, kept in
 * the module context for every later use.
 */
static ngx_http_vantelric_ctx_t* ngx_http_vantelric_answer(ngx_http_request_t* r) {
  ngx_http_vantelric_ctx_t* ctx;
  ngx_http_vantelric_loc_conf_t* vlcf;

  ctx = ngx_http_get_module_ctx(r, ngx_http_vantelric_module);
  if (ctx != NULL) {
    return ctx;
  }

  ctx = ngx_pcalloc(r->pool, sizeof(ngx_http_vantelric_ctx_t));
  if (ctx == NULL) {
    return NULL;
  }

  vlcf = ngx_http_get_module_loc_conf(r, ngx_http_vantelric_module);

  if (vlcf->address == NULL) {
    ctx->address = r->connection->addr_text;

  } else if (ngx_http_complex_value(r, vlcf->address, &ctx->address) != NGX_OK) {
    return NULL;
  }

  ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0, "vantelric lookup: \"%V\"",
                 &ctx->address);

  if (ngx_http_vantelric_look_up(r, ctx) != NGX_OK) {
    return NULL;
  }

  ngx_http_set_ctx(r, ctx, ngx_http_vantelric_module);

  return ctx;
}

static ngx_int_t ngx_http_vantelric_name_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data) {
  ngx_str_t* name;
  ngx_http_vantelric_ctx_t* ctx;

  ctx = ngx_http_vantelric_answer(r);
  if (ctx == NULL) {
    return NGX_ERROR;
  }

  name = (ngx_str_t*)((u_char*)ctx + data);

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

static const char ngx_http_vantelric_json_address[] = "{\"address\":";
static const char ngx_http_vantelric_json_region[] = ",\"region\":";
static const char ngx_http_vantelric_json_city[] = ",\"city\":";
static const char ngx_http_vantelric_json_not_an_address[] = ",\"error\":\"not an address\"}";

#define ngx_http_vantelric_put_literal(dst, literal) ngx_cpymem(dst, literal, sizeof(literal) - 1)

/* The JSON object of the request's answer, in the request's pool. */
static ngx_int_t ngx_http_vantelric_json_object(ngx_http_request_t* r,
                                                ngx_http_vantelric_ctx_t* ctx) {
  u_char *json, *last;

  json = ngx_pnalloc(r->pool, NGX_HTTP_VANTELRIC_JSON_STRING_MAX(ctx->address.len) +
                                  NGX_HTTP_VANTELRIC_JSON_STRING_MAX(ctx->region.len) +
                                  NGX_HTTP_VANTELRIC_JSON_STRING_MAX(ctx->city.len) +
                                  sizeof(ngx_http_vantelric_json_address) +
                                  sizeof(ngx_http_vantelric_json_region) +
                                  sizeof(ngx_http_vantelric_json_city) +
                                  sizeof(ngx_http_vantelric_json_not_an_address));
  if (json == NULL) {
    return NGX_ERROR;
  }

  last = ngx_http_vantelric_put_literal(json, ngx_http_vantelric_json_address);
  last = ngx_http_vantelric_json_string(last, ctx->address.data, ctx->address.len);
  last = ngx_http_vantelric_put_literal(last, ngx_http_vantelric_json_region);
  last = ngx_http_vantelric_json_string(last, ctx->region.data, ctx->region.len);
  last = ngx_http_vantelric_put_literal(last, ngx_http_vantelric_json_city);
  last = ngx_http_vantelric_json_string(last, ctx->city.data, ctx->city.len);
  if (ctx->not_an_address) {
    last = ngx_http_vantelric_put_literal(last, ngx_http_vantelric_json_not_an_address);
  } else {
    *last++ = '}';
  }

  ctx->json.data = json;
  ctx->json.len = (size_t)(last - json);

  return NGX_OK;
}

static ngx_int_t ngx_http_vantelric_json_variable(ngx_http_request_t* r,
                                                  ngx_http_variable_value_t* v, uintptr_t data) {
  ngx_http_vantelric_ctx_t* ctx;

  ctx = ngx_http_vantelric_answer(r);
  if (ctx == NULL) {
    return NGX_ERROR;
  }

  if (ctx->json.data == NULL && ngx_http_vantelric_json_object(r, ctx) != NGX_OK) {
    return NGX_ERROR;
  }

  v->len = ctx->json.len;
  v->data = ctx->json.data;
  v->valid = 1;
  v->no_cacheable = 0;
  v->not_found = 0;

  return NGX_OK;
}
