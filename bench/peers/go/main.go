// The zelq_* families on the Go Prometheus client library, served by promhttp, for comparison.
//
//	zelq_go_peer ADDRESS PORT RESOURCES
package main

import (
	"fmt"
	"net"
	"net/http"
	"os"
	"strconv"

	"github.com/prometheus/client_golang/prometheus/promhttp"
)

func main() {
	if len(os.Args) != 4 {
		fmt.Fprintln(os.Stderr, "usage: zelq_go_peer ADDRESS PORT RESOURCES")
		os.Exit(2)
	}
	resources, err := strconv.Atoi(os.Args[3])
	if err != nil || resources < 0 {
		fmt.Fprintln(os.Stderr, "RESOURCES must be a count")
		os.Exit(2)
	}
	registry := newSeededRegistry(resources)
	mux := http.NewServeMux()
	mux.Handle("/metrics", promhttp.HandlerFor(registry, promhttp.HandlerOpts{}))
	address := net.JoinHostPort(os.Args[1], os.Args[2])
	if err := http.ListenAndServe(address, mux); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
