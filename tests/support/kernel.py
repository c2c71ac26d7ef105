"""The kernel double: what the IR nodes, the passes and the pass driver read of a kernel."""


class Kernel:
    """A minimal kernel.

    Kernel(**compile_params) holds exactly those compile parameters and an empty tag-to-word
    target map, which is all the nodes, rules, checkers and translator read. For the pass
    driver: `nodes` is the instruction list, `rules`/`checkers`/`optimizers`/`translate` make up
    pass_params (no "rules" entry unless given), and with_error raises the first record as the
    kernel does, keeping every list it is given in `reported`. `sources` maps a node's line to
    (first line number, statement text); a node whose line is not there is located at
    `function`, as the kernel's node_line falls back to the function definition.
    """

    def __init__(self, nodes=(), *, name="k", rules=None, checkers=(), optimizers=(),
                 translate=None, sources=None, function=(0, "None"), **compile_params):
        self.name = name
        self.instruction_list = list(nodes)
        self.compile_params = dict(compile_params)
        self.instr_target_map = {}
        self.pass_params = {"checkers": list(checkers), "optimizers": list(optimizers),
                            "translate": translate}
        if rules is not None:
            self.pass_params["rules"] = list(rules)
        self.sources = dict(sources or {})
        self.function = function
        self.reported = []

    def node_line(self, ir):
        return self.sources.get(getattr(ir, "line", None), self.function)

    def with_error(self, error):
        if not isinstance(error, list):
            raise TypeError("error must be a list")
        self.reported.append(list(error))
        if not error:
            return None
        record = error[0]
        msg, node, cls, code = record[0], record[2], record[4], record[5]
        lineno, source = self.node_line(node)
        raise cls(f'in kernel {self.name}, line {lineno}, "{source}":\n'
                  f"[error {code}]-{cls.__name__} {msg}")
